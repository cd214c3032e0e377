// The stimulator builds the on-line window's output channels from its texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "acquisition/Stimulator.h"
#include "ad/AdOnlineSettings.h"
#include "platform/alertHost.h"

namespace {

struct FakeOnline : AdOnlineStimulusOwner {
    AdConv record{7};
    bool controller = true;
    bool acquiring = false;
    int stops = 0, starts = 0;
    std::int32_t sweeps = 0;
    bool comment = false;
    FakeOnline()
    {
        // Divider and duration come before allocateData, which needs them for the size: 0.4 s at
        // 0.1 ms gives 4000 samples.
        record.divider = 100;  // samples 0.1 ms apart
        record.setDuration(0.4);
        record.allocateData();
    }
    bool hasLiveController() const override { return controller; }
    AdConv* onlineRecord() override { return &record; }
    std::int32_t sweepCount() const override { return sweeps; }
    bool isAcquiring() const override { return acquiring; }
    void stopAcquisition() override
    {
        ++stops;
        // Clearing the flag makes the owner behave as stopped from then on.
        acquiring = false;
    }
    void startAcquisition() override { ++starts; }
    bool stimparamToComment() const override { return comment; }
    void setStimparamToComment(bool on) override { comment = on; }
};

}  // namespace

TEST(Stimulator, TheDefaultChannelsFollowTheOnlineRecord)
{
    FakeOnline online;
    online.acquiring = true;
    Stimulator stim(&online);
    EXPECT_TRUE(stim.applyEnabled());
    ASSERT_EQ(stim.generate(-1), 0);
    // The owner was acquiring, so generate() had to stop it before building the new samples.
    EXPECT_EQ(online.stops, 1);
    EXPECT_EQ(stim.channelCount, 3);
    EXPECT_EQ(stim.divider, 100);
    EXPECT_EQ(stim.points, 4003);  // the on-line duration and one interval per channel
    EXPECT_FALSE(stim.changed);
    EXPECT_FALSE(stim.applyEnabled());
    EXPECT_FALSE(stim.variesPerSweep);
    // The same samples as the texts give at T = 10000 and a scale of 1000.
    StimulatorWaveContext ctx("0.01", "0.12", "0");
    // The context evaluates the same texts on its own with the same x, y and z, so timing, scale
    // and channel order are compared in one go.
    for (int j = 0; j < 3; ++j) {
        std::vector<std::int16_t> want(4003);
        ASSERT_EQ(ctx.evalChannel(stim.analog[j].unit.cmdStr.c_str(), want.data(), 4003, 10000, 1000, 0), 0);
        EXPECT_EQ(std::vector<std::int16_t>(stim.rawChannel(j), stim.rawChannel(j) + 4003), want) << j;
    }
    // The highest pulse of the second text is at n = 4: 0.12 x 5 x 1000 = 600.
    EXPECT_EQ(stim.channels[1].maxCount, 600);
}

TEST(Stimulator, ChannelsTakeRecordChannelsInOrderAndDigitalOnesShareOne)
{
    FakeOnline online;
    Stimulator stim(&online);
    // Record channels are handed out without gaps, so a channel that is off moves the later ones
    // down. Code that looks up samples must not take the index in analog for the record channel.
    stim.analog[1].unit.useSw = false;  // analog 1 and 3 on
    ASSERT_EQ(stim.generate(0), 0);
    EXPECT_EQ(stim.channelCount, 2);
    EXPECT_EQ(stim.rawChannel(1)[200], -2000);  // channel 3's ramp is record channel 1

    for (auto& a : stim.analog)
        a.unit.useSw = false;
    // 1 ms low and then high: sample 5 lies in the first part and sample 15 in the second. With
    // all analog channels off, the digital one gets record channel 0.
    stim.setChannelText(true, 1, "0,1;1,1");
    EXPECT_TRUE(stim.changed);
    stim.setChannelEnabled(true, 1, true);  // regenerates at once
    EXPECT_EQ(stim.channelCount, 1);
    ASSERT_EQ(stim.digital[1].buffer.size(), std::size_t(stim.points));
    EXPECT_EQ(stim.digital[1].buffer[5], 0);
    EXPECT_EQ(stim.digital[1].buffer[15], 3840);
    EXPECT_EQ(stim.channels[0].maxCount, 3840);
    EXPECT_TRUE(stim.digital[0].buffer.empty());

    // Releasing has to cover the record as well as the digital buffer; otherwise samples of a
    // channel that is off would remain.
    stim.setChannelEnabled(true, 1, false);  // nothing on: the record is released
    EXPECT_TRUE(stim.hasNoData());
    EXPECT_TRUE(stim.digital[1].buffer.empty());
}

TEST(Stimulator, FailuresSilenceTheirChannelAndKeepTheApplyButton)
{
    FakeOnline online;
    Stimulator stim(&online);
    // The first segment is valid and would write 10 samples of 1000 before the logarithm of 0
    // fails with 267. The whole channel has to be cleared, so that no half-built waveform is left.
    stim.setChannelText(false, 0, "1,1;ln(m-m)");
    stim.setParamText(1, "1,2");  // y parses as 1 with status 264
    // A bad text is reported per channel and per parameter and does not fail the call; only the
    // missing controller at the end does, with 256.
    ASSERT_EQ(stim.generate(-1), 0);
    EXPECT_EQ(stim.analog[0].status, 267);
    EXPECT_TRUE(stim.markerShown(false, 0));
    EXPECT_FALSE(stim.markerShown(false, 1));
    for (int i = 0; i < stim.points; ++i)
        ASSERT_EQ(stim.rawChannel(0)[i], 0);
    EXPECT_EQ(stim.paramStatus[1], 264);
    EXPECT_EQ(stim.rawChannel(1)[100], 1000);  // y = 1 used all the same
    // As long as a text has failed, the stimulus still counts as changed, which keeps Apply
    // available for another try.
    EXPECT_TRUE(stim.changed);
    EXPECT_TRUE(stim.applyEnabled());

    online.controller = false;
    EXPECT_EQ(stim.generate(-1), 256);
}

TEST(Stimulator, SweepDependentTextsAreRebuiltEachSweep)
{
    // A letter inside a function name does not count, so cos stays independent of the sweep, while
    // c on its own or a quoted file makes the text sweep-dependent.
    EXPECT_FALSE(Stimulator::usesSweepNumber("cos(m)"));
    EXPECT_TRUE(Stimulator::usesSweepNumber("c*0.1,5"));
    EXPECT_TRUE(Stimulator::usesSweepNumber("\"/data/c.txt\""));
    EXPECT_FALSE(Stimulator::usesSweepNumber("0,10"));

    FakeOnline online;
    Stimulator stim(&online);
    stim.setChannelText(false, 3, "c,1");
    stim.setChannelEnabled(false, 3, true);
    EXPECT_TRUE(stim.variesPerSweep);
    // A sweep-dependent text alone is not enough: with the argument 50 the answer is no for the
    // same stimulus.
    EXPECT_TRUE(stim.regeneratesEachSweep(100));
    EXPECT_FALSE(stim.regeneratesEachSweep(50));

    stim.setPreviewSweep(3);
    // The text is just c, so sweep 3 gives 3 x 1000. The three default channels are on as well,
    // which makes this one record channel 3.
    EXPECT_EQ(stim.rawChannel(3)[0], 3000);
    stim.setPreviewSweep(-5);  // counts as 0
    EXPECT_EQ(stim.previewSweep, 0);
    EXPECT_EQ(stim.rawChannel(3)[0], 0);
    // A marker written by hand: a rebuild would replace it with 0, so finding 77 afterwards proves
    // that none took place.
    stim.rawChannel(3)[0] = 77;
    stim.setPreviewSweep(-5);  // already 0: nothing happens
    EXPECT_EQ(stim.rawChannel(3)[0], 77);
}

TEST(Stimulator, ItsSettingsGoIntoTheOnlineRecord)
{
    FakeOnline online;
    Stimulator stim(&online);
    // Set directly, without generate(), so toSettings has to work out the number for z from the
    // text itself.
    stim.paramText[2] = "2 (3)";
    AdOnlineSettings s;
    stim.toSettings(s);
    std::vector<std::uint8_t> record(kAdOnlineSettingsSize);
    s.toRecord(record.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 38 + 298)),
              "0,10;[[y*(n+1),2*(n+1);0,2*(n+1)],5],3");
    float z;
    // Copied bytewise because offset 3150 is not a multiple of 4. The value is the first of the
    // list "2 (3)".
    std::memcpy(&z, record.data() + 3142 + 8, 4);
    EXPECT_EQ(z, 2.0f);

    Stimulator other(&online);
    // The default texts and switches are wiped first, so what is found afterwards can only come
    // from the settings.
    for (auto& a : other.analog)
        a.unit = {};
    other.fromSettings(s);
    EXPECT_EQ(other.analog[2].unit.cmdStr, "0,20;m/20 - 2,60;0");
    EXPECT_TRUE(other.analog[2].unit.useSw);
    EXPECT_EQ(other.paramText[2], "2 (3)");
}

TEST(Stimulator, ReferencesToRecordsThatAreNotThereFailTheirChannel)
{
    FakeOnline online;
    Stimulator stim(&online);
    stim.setChannelText(false, 0, "{nosuchrec,1}");
    stim.setChannelText(false, 1, "{igor:nowave}");
    // Each channel fails for itself: the third still builds with status 0, and the call as a whole
    // succeeds.
    ASSERT_EQ(stim.generate(0), 0);
    EXPECT_EQ(stim.analog[0].status, 264);
    EXPECT_EQ(stim.analog[1].status, 264);
    EXPECT_EQ(stim.analog[2].status, 0);
}

// Apply without the on-line window's samples builds nothing and says why.
TEST(Stimulator, ApplyWithoutTheOnlineWindowSaysItIsNeeded)
{
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    // Two situations lead to the same message: no controller at all, and a controller whose record
    // has lost its samples.
    for (bool controller : {false, true}) {
        FakeOnline online;
        online.controller = controller;
        if (controller)
            online.record.releaseData();
        Stimulator stim(&online);
        // The alert host is shared, so messages from earlier rounds or tests have to go before
        // counting.
        alerts.clear();
        EXPECT_EQ(stim.apply(), 256);
        const auto shown = alerts.records();
        ASSERT_EQ(shown.size(), 1u) << controller;
        EXPECT_NE(shown[0].request.message.find("on-line Vavedez"), std::string::npos);
    }
    // With its samples the stimulus is built and nothing is said.
    FakeOnline online;
    Stimulator stim(&online);
    alerts.clear();
    EXPECT_EQ(stim.apply(), 0);
    EXPECT_TRUE(alerts.records().empty());
}
