// The record window's model: the shown time range, paging by keys, the scroll
// wheel over a display panel, the 1-2-5 zoom ladder and the texts of its controls.
#include <gtest/gtest.h>

#include <climits>

#include "ad/AdDialog.h"
#include "foundation/log.h"
#include "platform/testing/kdtest.h"

namespace {

// A record of `seconds` at 0.1 ms per sample (board 7: 1 us clock steps).
struct Window : AdDialog {
    // Board and divider are set before the duration, because the number of samples follows from
    // both: one second at 0.1 ms is 10000 points. EXPECT is used since a fatal assertion cannot
    // return from a constructor.
    explicit Window(double seconds)
    {
        boardType = 7;
        divider = 100;
        EXPECT_EQ(setDuration(seconds), 0);
    }
    using AdDialog::adUnitStepSpan;
    int received = 0;
};

// A view attached to the window that counts its time-range messages.
struct Listener : messageReceiverT {
    // Counts only the time-range message and ignores the others, so the total equals the number of
    // notifications.
    int message(messageT* m) override
    {
        if (m->code == AdDialog::msgTimeRangeChanged)
            ++count;
        return 0;
    }
    int count = 0;
};

// A range given the wrong way round or out of bounds is still stored after correction, and 256
// only reports that it was changed. The upper limit may lie beyond the record: this one lasts 1 s,
// yet 100 is accepted.
TEST(AdDialog, TimeRangeIsOrderedAndClampedAndTellsTheAttachedViews)
{
    struct Case {
        double from, to, storedFrom, storedTo;
        int status;
    } cases[] = {
        {0.5, 0.1, 0.1, 0.5, 256},
        {-1, 500, 0, 100, 256},
        {0.1, 0.5, 0.1, 0.5, 0},
    };
    Window w(1);
    Listener view;
    w.messenger.clients.push_back(&view);
    for (const Case& c : cases) {
        EXPECT_EQ(w.setTimeRange(c.from, c.to), c.status) << c.from << " " << c.to;
        EXPECT_DOUBLE_EQ(w.shownFrom, c.storedFrom);
        EXPECT_DOUBLE_EQ(w.shownTo, c.storedTo);
    }
    // One message for each call, including the two whose ranges had to be corrected.
    EXPECT_EQ(view.count, 3);
}

kv::host::Event key(unsigned character)
{
    kv::host::Event e;
    e.type = kv::host::Event::KeyDown;
    e.keyChar = character;
    return e;
}

TEST(AdDialog, ArrowKeysAndSpacePageTheShownRangeWithoutLeavingTheRecord)
{
    // Arrows move by the whole shown width and space by half of it: 2..4 becomes 3..5. The end may
    // pass the record, as in 8..12 of 10 s, but a start at or past the end is pulled back to
    // 6..10.
    constexpr unsigned left = 63234, right = 63235, space = 32;
    struct Case {
        double from, to;
        unsigned key;
        double newFrom, newTo;
    } cases[] = {
        {4, 8, right, 8, 12},
        {8, 12, right, 6, 10},
        {0, 4, left, 0, 4},
        {2, 4, space, 3, 5},
        // A start at the very end would show nothing: the range ends at the end instead.
        {5, 10, right, 5, 10},
    };
    Window w(10);
    for (const Case& c : cases) {
        w.setTimeRange(c.from, c.to);
        EXPECT_TRUE(w.keyDown(key(c.key)));
        EXPECT_DOUBLE_EQ(w.shownFrom, c.newFrom) << c.from << " " << c.key;
        EXPECT_DOUBLE_EQ(w.shownTo, c.newTo) << c.from << " " << c.key;
    }
    // An unknown key reports false, which tells the caller that it was not used.
    EXPECT_FALSE(w.keyDown(key('x')));
}

TEST(AdDialog, WheelStepsMoveThePositionInsideTheCountRange)
{
    AdConv::Channel ch;
    ch.displayBottom = 0;
    ch.displaySpan = 1000;
    EXPECT_EQ(AdDialog::wheelPosition(ch, 1, 250), 16);
    EXPECT_EQ(AdDialog::wheelPosition(ch, -1, 250), -16);
    // A height of zero must give no movement; dividing by it has to be avoided.
    EXPECT_EQ(AdDialog::wheelPosition(ch, 1, 0), 0);
    // A huge step stops where the shown counts end at the top of the 16-bit range.
    EXPECT_EQ(AdDialog::wheelPosition(ch, INT_MAX / 2, 1), 32767 - 1000 + 1);
    // The lowest position is -32767, not -32768. With steps this large the product with the span
    // does not fit an int, so the result must be limited before it is narrowed.
    EXPECT_EQ(AdDialog::wheelPosition(ch, -(INT_MAX / 2), 1), -32767);
    ch.displaySpan = 65534;
    ch.displayBottom = -32767;
    // A span of 65534 leaves room for just two positions, -32767 and 32767 - 65534 + 1 = -32766,
    // so five steps move it by a single count.
    EXPECT_EQ(AdDialog::wheelPosition(ch, 5, 100), -32766);
}

// The ladder works on scale times span, the value in units, and the result is turned back into
// counts. A value between two rungs goes to the next rung in the direction of the step, so 7
// becomes 5 and not 2.
TEST(AdDialog, ZoomStepsFollowTheOneTwoFiveLadder)
{
    struct Case {
        double scale;
        int span, steps, newSpan;
    } cases[] = {
        {0.5, 4, -1, 2},      // 2 -> 1
        {0.5, 2, -1, 1},      // 1 -> 0.5
        {0.5, 10, 1, 20},     // 5 -> 10
        {0.5, 14, -1, 10},    // 7 -> 5
        {0.5, 6, 1, 10},      // 3 -> 5
        {0.5, 6, -1, 4},      // 3 -> 2
        {0.5, 4, -2, 1},      // 2 -> 1 -> 0.5
        // Full-scale values below one unit keep their decade: 0.5 -> 1 and 0.5 -> 0.2.
        {1.0 / 1024, 512, 1, 1024},
        {1.0 / 1024, 512, -1, 204},
        // A zero span counts as one count.
        {1.0, 0, 1, 2},
    };
    Window w(1);
    for (const Case& c : cases) {
        AdConv::Channel& ch = w.channels[0];
        ch.scale = c.scale;
        ch.displaySpan = std::uint16_t(c.span);
        ch.displayBottom = 100;
        EXPECT_EQ(w.adUnitStepSpan(ch, c.steps), 0) << c.scale << " " << c.span;
        EXPECT_EQ(ch.displaySpan, c.newSpan) << c.scale << " " << c.span << " " << c.steps;
        // The middle of the shown range stays in place. Going from span 4 to 2 with the bottom at
        // 100 gives 2 + 100 - 1 = 101, with each half taken in integers.
        EXPECT_EQ(ch.displayBottom, c.span / 2 + 100 - c.newSpan / 2) << c.span;
    }
    // Zero steps are refused, and so is a scale of zero, for which a value in units cannot be
    // turned back into counts.
    EXPECT_EQ(w.adUnitStepSpan(w.channels[0], 0), 256);
    w.channels[0].scale = 0;
    EXPECT_EQ(w.adUnitStepSpan(w.channels[0], 1), 256);
}

TEST(AdDialog, NiceSpanStepAndPositionSteps)
{
    Window w(1);
    AdConv::Channel& ch = w.channels[0];
    ch.scale = 1;
    // 0 % is one count, 100 % the whole range rounded to a decade.
    EXPECT_EQ(w.niceSpanStep(0, 0), (std::pair<double, int>{1, 1}));
    // The first number is the step in units and the second its leading digit. The percentage runs
    // along the logarithm of the count range, so 50 % gives about 256 counts and not half of the
    // range.
    EXPECT_EQ(w.niceSpanStep(100, 0), (std::pair<double, int>{50000, 5}));  // 10^4.82 = 65535
    EXPECT_EQ(w.niceSpanStep(50, 0).second, 2);  // 10^2.41 = 256 -> 200
    ch.scale = 0;
    EXPECT_EQ(w.niceSpanStep(50, 0), (std::pair<double, int>{0, 0}));
    ch.scale = 1;
    ch.displaySpan = 1000;
    ch.displayBottom = 130;
    // The position is first brought to a multiple of the division, 130 to 100, and then moved.
    EXPECT_TRUE(w.shiftVerticalPosition(0, 21, 0));
    EXPECT_EQ(ch.displayBottom, 200);  // base 100, one division of 100 up
    EXPECT_TRUE(w.shiftVerticalPosition(0, 22, 0));
    // Command 22 is not the reverse of 21: it moves from 200 to -300, which is 500 counts or half
    // the span, where 21 moved by 100.
    EXPECT_EQ(ch.displayBottom, -300);
    EXPECT_FALSE(w.shiftVerticalPosition(5, 21, 0));
}

TEST(AdDialog, TheIntervalIsSetOffFromItsWordAtAnyLength)
{
    // Divider x the board's 1 us clock.
    struct Case {
        // The number is padded to six characters, so 0.100 gets a second space before it. Longer
        // numbers grow to the right and the separating space remains.
        long divider;
        const char* text;
    } cases[] = {
        {100, "duration 0.20[sec]  interval  0.100 [msec]"},
        {25000, "duration 0.20[sec]  interval 25.000 [msec]"},
        {1000000, "duration 0.20[sec]  interval 1000.000 [msec]"},
        {12345678, "duration 0.20[sec]  interval 12345.678 [msec]"},
    };
    for (const Case& c : cases) {
        Window w(0.2);
        // Changing the divider directly leaves the stored duration alone, which is why each text
        // still says 0.20.
        w.divider = c.divider;
        EXPECT_EQ(w.itemText(63), c.text) << c.divider;
    }
}

TEST(AdDialog, ControlTexts)
{
    Window w(0.2);
    EXPECT_EQ(w.itemText(63), "duration 0.20[sec]  interval  0.100 [msec]");
    w.setTimeRange(0, 0.05);
    EXPECT_EQ(w.itemText(12), "0.0000");
    EXPECT_EQ(w.itemText(13), "0.0500");
    EXPECT_EQ(w.itemText(11), "msec/div");
    AdConv::Channel& ch = w.channels[0];
    ch.scale = 0.000001;
    ch.displayBottom = -12345;
    ch.displaySpan = 2000;
    // -12345 * 0.000001 is -0.012345, which is shown with three decimals.
    EXPECT_EQ(w.itemText(6), "-0.012");
    ch.scale = 0.001;
    // Ten divisions fill the panel: 2000 * 0.001 / 10 = 0.2.
    EXPECT_EQ(w.itemText(51), "0.200/div");
    ch.displaySpan = 65534;
    EXPECT_EQ(w.itemText(51), "6.600/div");  // steps of 10^trunc(log10 6.55 - 2) = 0.1
    EXPECT_EQ(w.itemText(14), "[mV]");
    // Panel 2 shows channel 1, which this one-channel record does not have.
    EXPECT_FALSE(w.itemText(8).has_value());
    // Item 6 had a text while the channel was enabled. A disabled channel gives none, just like a
    // channel the record does not have.
    ch.enabled = false;
    EXPECT_FALSE(w.itemText(6).has_value());
    // The rounding keeps three decimal places, not three significant digits, which would give
    // -0.0123.
    EXPECT_EQ(adRoundTo3Digits(-0.012345), -0.012);
    EXPECT_EQ(adRoundTo3Digits(0), 0);
}

TEST(AdDialog, ACopyHoldsTheSamplesButIsNeverWrittenBack)
{
    Window w(0.01);
    // The channel count comes before the allocation, so that the buffer has room for both
    // channels.
    ASSERT_EQ(w.setChannelCount(2), 0);
    ASSERT_EQ(w.allocateData(), 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < w.points; ++i)
            w.rawChannel(c)[i] = std::int16_t(i * (c + 1));
    w.setLoaded(true);
    w.header_overwritable = true;
    w.fpos = 1234;
    w.channels[1].displaySpan = 777;
    w.excludedIntervals = {{3, 9}};
    AdDialog copy(w);
    EXPECT_TRUE(copy.databuf_valid);
    EXPECT_FALSE(copy.isRecordCurrent());
    EXPECT_EQ(copy.fpos, 1234);
    EXPECT_EQ(copy.points, w.points);
    EXPECT_EQ(copy.channelCount, 2);
    EXPECT_EQ(copy.channels[1].displaySpan, 777);
    EXPECT_EQ(copy.excludedIntervals, w.excludedIntervals);
    // The display switches of a copy are grid on and peaks off.
    EXPECT_TRUE(copy.showGrid);
    EXPECT_FALSE(copy.showPeaks);
    ASSERT_NE(copy.channelSamples(1), nullptr);
    EXPECT_EQ(copy.channelSamples(1)[50], 100);
    // The copy owns separate sample storage, so editing one window leaves the other's trace alone.
    EXPECT_NE(copy.channelSamples(1), w.channelSamples(1));
}

TEST(AdDialog, WindowImageWithoutASweepViewIsEmpty)
{
    Window w(0.01);
    ASSERT_EQ(w.allocateData(), 0);
    w.setLoaded(true);
    w.windowImage(false);
    EXPECT_TRUE(w.sweepBitmap.empty());
    EXPECT_TRUE(w.sweepBitmap.rgba.empty());
    // The stale mark is cleared even though nothing could be drawn.
    EXPECT_FALSE(w.traceImageStale);
}

TEST(AdDialog, PerDivisionEntrySetsTheSpan)
{
    struct Case {
        const char* entered;
        // The entry is per division and ten divisions make the span: 0.5 / 0.01 * 10 = 500. Zero
        // and negative entries end at one count, and huge ones at the largest 16-bit span.
        int span;
    } cases[] = {{"0.5", 500}, {"0", 1}, {"1e9", 65535}, {"-3", 1}};
    Window w(1);
    w.channels[0].scale = 0.01;
    std::string asked;
    const char* answer = nullptr;
    kdtest::KeptValue keep(AdDialog::askText());
    // The replacement refers to locals of this test, so it must not stay in the shared hook after
    // the test ends. An empty optional stands for a cancelled dialog.
    AdDialog::askText() = [&](const std::string& label, const std::string&) -> std::optional<std::string> {
        asked = label;
        if (!answer)
            return std::nullopt;
        return std::string(answer);
    };
    for (const Case& c : cases) {
        answer = c.entered;
        EXPECT_TRUE(w.doCommand(51));
        EXPECT_EQ(w.channels[0].displaySpan, c.span) << c.entered;
    }
    EXPECT_EQ(asked, "Gain / div ?");
    answer = nullptr;  // cancelled: nothing changes
    EXPECT_TRUE(w.doCommand(51));
    // The last entry, -3, left the span at 1, and the cancelled dialog must not change that.
    EXPECT_EQ(w.channels[0].displaySpan, 1);
}

TEST(AdDialog, DraggingInTheSweepViewZoomsAboutTheMouseDownTime)
{
    struct Case {
        double toY;
        double from, to;
    } cases[] = {
        {80, 0.41, 0.59},    // up 20: z = 0.82, 18 % of the width
        {-300, 0.475, 0.525}, // up 400: capped at 5 %
        {120, 0, 1.5},       // down 20: twice the width, clamped at 0
    };
    for (const Case& c : cases) {
        Window w(1);
        w.setTimeRange(0, 1);
        // x = 50 in a view 100 wide lies at 0.5 s, and this time stays at the centre while the
        // width changes: 0.18 wide gives 0.41..0.59.
        w.sweepMouseDown(50, 100, 0);
        w.sweepMouseDragged(50, c.toY, 100, 200);
        EXPECT_NEAR(w.shownFrom, c.from, 1e-12) << c.toY;
        EXPECT_NEAR(w.shownTo, c.to, 1e-12) << c.toY;
        EXPECT_TRUE(w.isModified());
    }
    // A zero-length range does not move.
    Window w(1);
    w.setTimeRange(0.3, 0.3);
    // A range without width has nothing to zoom, so both ends are compared exactly.
    w.sweepMouseDown(50, 100, 0);
    w.sweepMouseDragged(10, 10, 100, 200);
    EXPECT_EQ(w.shownFrom, 0.3);
    EXPECT_EQ(w.shownTo, 0.3);
}

TEST(AdDialog, OptionDragMarksASegmentOfTheRecord)
{
    // The view is 100 wide and the record has 10000 samples, so one pixel is 100 samples and the
    // mouse goes down at sample 2000.
    Window w(1);
    w.setTimeRange(0, 1);
    w.sweepMouseDown(20, 50, kv::host::ModOption);
    // The mode is shared by the record windows and does not belong to this one alone.
    EXPECT_EQ(AdDialog::segmentMarkMode, 1);
    // The first drag marks 2000..4000 and the second extends it back to 1000. Both end up in one
    // segment. The third position lies outside and is ignored, not limited to the end of the
    // record.
    w.sweepMouseDragged(40, 50, 100, 200);
    w.sweepMouseDragged(10, 50, 100, 200);
    w.sweepMouseDragged(300, 50, 100, 200);  // beyond the record: nothing
    ASSERT_EQ(w.excludedIntervals.size(), 1u);
    EXPECT_EQ(w.excludedIntervals[0], (std::pair<std::int64_t, std::int64_t>{1000, 4000}));
    w.sweepMouseUp();
}

// The text is copied at once, because the view passed in need not stay valid after the call.
struct Collector : kv::log::Sink {
    void write(std::string_view t) override { text += t; }
    std::string text;
};

TEST(AdDialog, ShiftDragMeasuresAndLogsTheDifferences)
{
    Window w(1);
    ASSERT_EQ(w.allocateData(), 0);
    for (int i = 0; i < w.points; ++i)
        w.rawChannel(0)[i] = 100;
    w.setLoaded(true);
    w.setTimeRange(0, 1);
    AdConv::Channel& ch = w.channels[0];
    ch.scale = 1;
    ch.displayBottom = 0;
    // A span of 201 counts puts 200 at the top edge and 0 at the bottom, so the drag from
    // mid-height to the top reads exactly 100 and 200.
    ch.displaySpan = 201;
    Collector log;
    kv::log::Sink* kept = kv::log::setSink(&log);
    w.sweepMouseDown(10, 50, kv::host::ModShift);
    w.sweepMouseDragged(60, 0, 100, 100);
    w.sweepMouseUp();
    // The earlier sink is put back before the local collector goes out of scope; otherwise later
    // log output would go to a destroyed object.
    kv::log::setSink(kept);
    // The cursor values come from the mouse positions and the data values from the samples. These
    // are 100 throughout, hence an average of 100 and a deviation of 0.
    EXPECT_EQ(log.text, "\r0.100 -> 0.600, 0.500 [s]\rcursor: 100.00 -> 200.00, ∆100.00; data: average 100.00, sd "
                        "0.00 [mV]\r");
    EXPECT_EQ(w.shownFrom, 0);  // measuring leaves the range alone
    EXPECT_EQ(w.shownTo, 1);
    EXPECT_FALSE(w.isMeasure);
}

}  // namespace

TEST(AdDialog, FilterControlsEditTheShownChannelsFilter)
{
    Window w(1);
    // Setting the count directly is enough here, since only the filters are touched and no samples
    // are needed.
    w.channelCount = 2;
    w.dispChannel1 = 0;
    w.dispChannel2 = 1;
    kdtest::KeptValue keep(AdDialog::digitalFilterEditor());
    DigitalFilter* edited = nullptr;
    AdDialog::digitalFilterEditor() = [&](DigitalFilter& f, windowT& parent, const std::function<void()>& change) {
        // The address is kept to show that the editor receives the channel's own filter and
        // changes it in place. The change callback may be empty and is tested before use.
        edited = &f;
        EXPECT_EQ(&parent, static_cast<windowT*>(&w));
        f.type = 7;
        f.option = 3;
        if (change)
            change();
        return 0;
    };
    // Command 1011 edits the filter of the channel in the second panel and 1010 that of the first.
    EXPECT_TRUE(w.doCommand(1011));
    EXPECT_EQ(edited, &w.filters[1]);
    EXPECT_EQ(w.filters[1].type, 7);
    // Checked before command 1010 runs, since that command gives filter 0 the same type.
    EXPECT_EQ(w.filters[0].type, 0);
    EXPECT_TRUE(w.doCommand(1010));
    EXPECT_EQ(edited, &w.filters[0]);
}
