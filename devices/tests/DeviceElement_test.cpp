// Device elements: moves, clamping, waits, connecting, position names and the filter drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/DeviceElement.h"
#include "devices/tests/deviceTestSupport.h"
#include "foundation/Pref.h"

namespace {

using DeviceElementTest = DeviceTest;

// An element that records what reached its device.
class Recording : public DeviceElement {
public:
    // Unregistered by default, so elements on the stack stay out of the global device list. The
    // range is kept as given, even reversed, and last = 3 means the four positions 0 to 3.
    explicit Recording(bool reg = false, float lo = 0, float hi = 0, std::int32_t last = 3)
        : DeviceElement(reg), lo_(lo), hi_(hi), last_(last)
    {
    }
    std::string name() const override { return "recording"; }
    std::int32_t lastPosition() const override { return last_; }
    float minValue() const override { return lo_; }
    float maxValue() const override { return hi_; }
    // The position is recorded even when answer is a failure, so a test can tell a refused drive
    // from one that was never called. The duration is turned into seconds, 250 ms into 0.25, and
    // stored with the start time for the wait tests.
    kvStatus driveToPosition(std::int32_t p, std::int32_t, float durationMs) override
    {
        positions.push_back(p);
        lastMoveTime = deviceClock().now();
        moveDuration = durationMs * 0.001;
        return answer;
    }
    kvStatus driveToValue(float v, float) override
    {
        values.push_back(v);
        return answer;
    }
    kvStatus openDevice() override
    {
        // Counted before the answer is given, so a failed opening counts too.
        ++opened;
        return openAnswer;
    }
    std::vector<int> positions;
    std::vector<float> values;
    // What the drive and open calls return; a test sets them to a nonzero status to play a failing
    // device.
    kvStatus answer = 0, openAnswer = 0;
    int opened = 0;

private:
    float lo_, hi_;
    std::int32_t last_;
};

} // namespace

TEST_F(DeviceElementTest, ValueMovesClampIntoTheRangeAndSkipWhereTheElementIs)
{
    struct Case {
        float lo, hi, target;
        float expected;
        std::size_t driven;
    };
    const Case cases[] = {
        {0, 1, 0.5f, 0.5f, 1},  {0, 1, 7, 1, 1},       {0.5f, 1, -3, 0.5f, 1},
        {1, 0, 7, 1, 1},        {1, 0.5f, -3, 0.5f, 1}, // a reversed range clamps the same
        {0, 0, 5, 0, 0},        // the base range: everything clamps to 0, where the element is
        {0, 10, 0, 0, 0},       // already there: nothing is driven
    };
    for (const Case& c : cases) {
        // A new element for each case starts at value 0. With the range 0.5 to 1 the target -3
        // becomes 0.5, which differs from 0 and is driven once; with 0 to 10 the target 0 is where
        // the element stands, so nothing is driven.
        Recording e(false, c.lo, c.hi);
        ASSERT_EQ(e.connect(), 0);
        EXPECT_EQ(e.moveTo(c.target, 0, false), 0);
        EXPECT_EQ(e.currentValue, c.expected) << c.lo << " " << c.hi << " " << c.target;
        EXPECT_EQ(e.values.size(), c.driven) << c.lo << " " << c.hi << " " << c.target;
    }
    Recording off(false, 0, 1);
    EXPECT_EQ(off.moveTo(0.5f, 0, false), 256);
    EXPECT_EQ(off.moveToPosition(1, false, 0, 0), 256);
    EXPECT_TRUE(off.values.empty());
    DeviceElement plain(false);
    ASSERT_EQ(plain.connect(), 0);
    EXPECT_EQ(plain.moveTo(0.5f, 0, false), 0) << "clamped to the base range's 0";
    // Called directly, the base drive answers 270. The moveTo before it returned 0 because its
    // clamped target was the current value and the drive was not reached.
    EXPECT_EQ(plain.driveToValue(1, 0), 270);
}

TEST_F(DeviceElementTest, PositionMovesReportFailuresAndKeepTheirBookkeeping)
{
    Recording e;
    e.positionDefaultsKey = "recordingPosition";
    ASSERT_EQ(e.connect(), 0);
    EXPECT_EQ(e.moveToPosition(2, false, 0, 0), 0);
    EXPECT_EQ(e.currentPosition, 2);
    EXPECT_EQ(e.moveToPosition(2, false, 0, 0), 0);
    EXPECT_EQ(e.positions, std::vector<int>{2}) << "a move to the current position drives nothing";

    // A 256 from the drive comes back as 266 with a message built from name(), while another code
    // such as 7 passes through unchanged. Since the position stays at 2 after the first failure,
    // the second move to 3 is not skipped and reaches the drive again.
    e.answer = 256;
    EXPECT_EQ(e.moveToPosition(3, false, 0, 0), 266);
    EXPECT_EQ(lastErrorMessage(), "Error in recording.");
    e.answer = 7;
    EXPECT_EQ(e.moveToPosition(3, false, 0, 0), 7);
    EXPECT_EQ(e.currentPosition, 2) << "a failing drive leaves the position";
}

TEST_F(DeviceElementTest, ChildrenDeferTheirMovesWhileTheParentHoldsThem)
{
    Recording parent, child;
    // The link is needed in both directions: the child looks up to its parent when connecting and
    // moving, and the parent goes down its children to apply the held moves.
    child.parent = &parent;
    parent.children.appendCopy(&child);
    ASSERT_EQ(child.connect(), 0);
    EXPECT_EQ(parent.opened, 1) << "the parent connects first";
    EXPECT_EQ(child.connect(), 0);
    EXPECT_EQ(child.opened, 1) << "connecting a connected element does nothing";
    parent.holdMoves = true;
    // A held move answers 0 although nothing has been driven, so 0 does not mean here that the
    // device has moved; movePending tells the difference until applyPendingMoves drives it.
    EXPECT_EQ(child.moveToPosition(3, false, 5, 20), 0);
    EXPECT_TRUE(child.positions.empty());
    EXPECT_TRUE(child.movePending);
    EXPECT_EQ(parent.applyPendingMoves(), 0);
    EXPECT_EQ(child.positions, std::vector<int>{3});

    Recording failing;
    Recording above;
    // When the parent fails to open, its status becomes the child's result and the child's own
    // openDevice is not called.
    above.openAnswer = 256;
    failing.parent = &above;
    EXPECT_EQ(failing.connect(), 256);
    EXPECT_FALSE(failing.isConnected());
    EXPECT_EQ(failing.opened, 0);
}

TEST_F(DeviceElementTest, WaitsEndWhenIdleOrWith268AtTheirDeadline)
{
    // With the stepped clock the ten-second deadline need not pass in real time.
    SteppedDeviceClock& clock = useSteppedClock();
    Recording e;
    ASSERT_EQ(e.connect(), 0);
    struct Case {
        float durationMs;
        double timeout;
        kvStatus status;
        double waited;
    };
    // 250 ms makes the element idle after 0.25 s, well within the 10 s allowed. 30000 ms would
    // take 30 s, so the wait gives up at 10 s with 268.
    const Case cases[] = {{0, 10, 0, 0}, {250, 10, 0, 0.25}, {30000, 10, 268, 10}};
    int position = 0;
    for (const Case& c : cases) {
        // The position goes 1, 2, 3 because a move to the current position would be skipped and
        // start no new duration.
        ASSERT_EQ(e.moveToPosition(++position, false, 0, c.durationMs), 0);
        const double t0 = clock.now();
        EXPECT_EQ(e.waitUntilIdle(c.timeout), c.status) << c.durationMs;
        EXPECT_GE(clock.now() - t0, c.waited - 1e-9) << c.durationMs;
        // The 0.02 s leaves room for the wait to notice the end at its next look at the clock.
        EXPECT_LT(clock.now() - t0, c.waited + 0.02) << c.durationMs;
    }
    // A move with wait returns 0 even when its wait runs out.
    EXPECT_EQ(e.moveToPosition(0, true, 0, 60000), 0);
}

TEST_F(DeviceElementTest, PositionNamesComeFromTheTableAndSurviveAReconnect)
{
    Recording e(false, 0, 0, 5);
    DialogDeviceElementPosNameConfig table(&e);
    EXPECT_EQ(table.numberOfRows(), 6);
    e.posNameController.posNames = {"open", "closed"};
    // The arguments are value, column, row. Naming row 4 of a list with two names fills the gap
    // with the default names, the row number plus one: rows 2 and 3 become "3" and "4". Column 1
    // shows that number and ignores edits.
    table.setObjectValue("far", 2, 4);
    EXPECT_EQ(e.posNameController.posNames, (std::vector<std::string>{"open", "closed", "3", "4", "far"}));
    table.setObjectValue("ignored", 1, 0);
    EXPECT_EQ(table.objectValue(1, 4), "5");
    EXPECT_EQ(table.objectValue(2, 4), "far");
    EXPECT_EQ(e.positionName(5), "6") << "beyond the names: the number";
    // The fallback is position plus one here too, so -1 gives "0".
    EXPECT_EQ(e.positionName(-1), "0");
    EXPECT_EQ(e.positionInfo(0).describe(), kv::Value("open").describe());

    ASSERT_EQ(e.connect(), 0);
    e.disconnect();
    // This element has been given no names, so an equal list after its connect must come from what
    // the first element left stored.
    Recording again(false, 0, 0, 5);
    ASSERT_EQ(again.connect(), 0);
    EXPECT_EQ(again.posNameController.posNames, e.posNameController.posNames);

    // A last position of -1 means no positions at all: no rows, an empty name and a null
    // description.
    Recording none(false, 0, 0, -1);
    EXPECT_EQ(none.positionName(0), "");
    EXPECT_TRUE(none.positionInfo(0).isNull());
    EXPECT_EQ(DialogDeviceElementPosNameConfig(&none).numberOfRows(), 0);
    EXPECT_EQ(none.configure(nullptr), 270) << "no dialog without a user interface";
}

TEST_F(DeviceElementTest, OnlyRegisteredElementsAreClosedAtQuit)
{
    auto* registered = new Recording(true);
    Recording unregistered(false);
    ASSERT_EQ(registered->connect(), 0);
    ASSERT_EQ(unregistered.connect(), 0);
    closeAllDeviceElements();
    // Closing also empties the list. The element outside it is not touched and stays connected.
    EXPECT_EQ(DeviceElement::deviceList().count(), 0);
    EXPECT_TRUE(unregistered.isConnected());
}

TEST_F(DeviceElementTest, FilterDriveNamesItsChannelsAndMovesOnlyWithAMotor)
{
    FilterDrive drive;
    struct Case {
        long position;
        const char* name;
        bool served;
    };
    // The motor serves 0 to 2 only. Position 3 has a name of its own but is not served, and both
    // negative and large positions fall to the last name, "extra 3".
    const Case cases[] = {{-1, "extra 3", false}, {0, "dark", true},          {1, "F1", true},  {2, "F2", true},
                          {3, "extra 1 (F3)", false}, {4, "extra 2", false}, {7, "extra 3", false}, {50, "extra 3", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(drive.positionName(c.position), c.name);
        EXPECT_EQ(drive.motorServesPosition(std::int32_t(c.position)), c.served) << c.position;
    }
    ASSERT_EQ(drive.connect(), 0);
    // Without a motor the selection still answers 0, so the caller sees no error; the position
    // staying at -1 shows that nothing moved.
    EXPECT_EQ(drive.selectFilter(nullptr, 2, false), 0);
    EXPECT_EQ(drive.moveToPosition(2, false, 0, 0), 0);
    EXPECT_EQ(drive.currentPosition, -1) << "without a motor nothing moves";
    drive.motorized = true;
    EXPECT_EQ(drive.selectFilter(nullptr, 2, false), 0);
    EXPECT_EQ(drive.currentPosition, 2);
    EXPECT_TRUE(drive.positionInfo(1).isNull()) << "no positions, no factors: no description";

    // Slot 4 also stands for positions outside the table: 7 and -1 both read its 5, in step with
    // their shared name. Slots not set here hold 1.
    drive.durationFactors[0] = 2;
    drive.durationFactors[4] = 5;
    EXPECT_EQ(drive.durationFactor(1), 1.0f);
    EXPECT_EQ(drive.durationFactor(0), 2.0f);
    EXPECT_EQ(drive.durationFactor(7), 5.0f);
    EXPECT_EQ(drive.durationFactor(-1), 5.0f);
}

TEST_F(DeviceElementTest, FilterDriveSettingsComeBackFromThePreferencesAndThePanelRecord)
{
    // The test works on a store of its own, made current before the first load or save.
    PrefStore store;
    PrefStore::setCurrent(&store);
    store.setPref(kv::Value::dictionary());
    FilterDrive drive;
    EXPECT_EQ(loadFilterDrivePrefs(drive), 256) << "no records stored";
    drive.durationFactors[2] = 3.5f;
    drive.inUse = true;
    storeFilterDrivePrefs(drive);
    FilterDrive back;
    ASSERT_EQ(loadFilterDrivePrefs(back), 0);
    EXPECT_EQ(back.durationFactors[2], 3.5f);
    EXPECT_TRUE(back.inUse);

    // Without "kDur" the durations stay; without "useSw" the drive is not in use.
    kv::Value settings = Pref(kv::Value("FilterDrive_0")).value();
    settings.remove("kDur");
    settings.remove("useSw");
    Pref(kv::Value("FilterDrive_0")).setValue(settings);
    FilterDrive partial;
    // 9 is neither the default 1 nor the 3.5 saved before, so finding it afterwards shows that
    // loading left the slot alone. In the same way inUse starts true to show that a missing key
    // clears it.
    partial.durationFactors[2] = 9;
    partial.inUse = true;
    ASSERT_EQ(loadFilterDrivePrefs(partial), 0);
    EXPECT_EQ(partial.durationFactors[2], 9.0f);
    EXPECT_FALSE(partial.inUse);

    std::vector<std::uint8_t> panel(kCameraPanelRecordSize, 0);
    panel[2216] = 1;
    panel[2218] = 1;
    const float durations[5] = {2, 0, -1, 4, 6};
    // The five floats start at byte 2546, which is not a multiple of 4, so they are copied in as
    // bytes.
    std::memcpy(panel.data() + 2546, durations, sizeof durations);
    FilterDrive fromPanel;
    bool flag = false;
    ASSERT_EQ(applyPanelFilterDrive(fromPanel, panel.data(), flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(fromPanel.inUse);
    EXPECT_EQ(std::vector<float>(fromPanel.durationFactors, fromPanel.durationFactors + 5),
              (std::vector<float>{2, 1, 1, 4, 6})) << "0 or less is read as 1";
    // With this byte at 0 the record was taken as the drive's own. At 7 its durations are passed
    // over and the stored preferences are loaded; both keys were removed from them above, so inUse
    // turns false and the factor stays at 1.
    panel[2234] = 7; // another drive's records: the drive's own settings instead
    FilterDrive other;
    other.inUse = true;
    ASSERT_EQ(applyPanelFilterDrive(other, panel.data(), flag), 0);
    EXPECT_FALSE(other.inUse);
    EXPECT_EQ(other.durationFactors[2], 1.0f);
    // The store is a local variable, so it must not stay current after the test ends.
    PrefStore::setCurrent(nullptr);
}

TEST_F(DeviceElementTest, ConnectingAChildOfAnOpenParentOpensOnlyTheChild)
{
    Recording parent, child;
    child.parent = &parent;
    ASSERT_EQ(parent.connect(), 0);
    ASSERT_EQ(child.connect(), 0);
    // The child's connect finds its parent already open and does not open it again, so the count
    // stays at 1.
    EXPECT_EQ(parent.opened, 1);
    EXPECT_EQ(child.opened, 1);
    FilterDrive drive;
    EXPECT_EQ(connectFilterDrive(drive, false), 0);
    EXPECT_TRUE(drive.isConnected());
}
