// Peaks of A/D records: measures of synthetic sweeps with known peaks, the
// values, the peak block and the header's fit entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ad/AdPeak.h"
#include "platform/byteOrder.h"

namespace {

// One channel at 10 kHz (0.1 ms a sample), 2000 samples, 0.5 mV a count.
// The sweep rests at 100 counts, rises linearly from 50 ms to 1100 counts at
// 55 ms, stays there until 60 ms, then decays back with a time constant of
// 10 ms; sign -1 mirrors it about the rest level.
struct Sweep {
    AdPeak r{7};
    static constexpr double I = 0.1;
    // A sample of c counts reads as (c - 20) * 0.5 mV, so rest (100) is 40 mV and the plateau
    // (1100) is 540 mV. The expected values of the tests below follow from this.
    explicit Sweep(int sign = 1)
    {
        r.setChannelCount(1);
        r.setDivider(100);
        r.setPointCount(2000);
        r.channels[0].scale = 0.5;
        r.channels[0].offset = 20;
        r.exp_time = 1234;
        // The channel and point counts are set before the allocation, since the loop below writes
        // 2000 samples into channel 0.
        EXPECT_EQ(r.allocateData(), 0);
        for (int i = 0; i < 2000; ++i) {
            const double t = i * I;
            double v = 0;
            if (t >= 50 && t < 55)
                v = 1000 * (t - 50) / 5;
            else if (t >= 55 && t < 60)
                v = 1000;
            else if (t >= 60)
                v = 1000 * std::exp(-(t - 60) / 10);
            // Rounding to whole counts makes neighbouring samples differ by steps: the decay's
            // first sample pair drops 1000 to 990.05, stored as 1100 and 1090.
            r.rawChannel(0)[i] = std::int16_t(std::lround(100 + sign * v));
        }
        // Marked loaded once all samples are in place, as measure refuses a record that is not
        // loaded.
        r.setLoaded(true);
    }
    // Sets up peak i on channel 0, with times in ms, and returns it for further changes. The
    // baseline window covers the first 10 ms, where the sweep rests at 100 counts. Fields not
    // named here, such as the widths, the fit kind and the measured levels, keep what they held,
    // so a peak set up twice carries them over.
    AdPeak::Peak& peak(int i, int type, double from, double width)
    {
        AdPeak::Peak& p = r.peak(i);
        p.channel = 0;
        p.type = type;
        p.measureWindow.start = from;
        p.measureWindow.width = width;
        p.baseWindow.start = 0;
        p.baseWindow.width = 10;
        return p;
    }
};

// Runs each measure on a fresh sweep. Widths are in samples: with 10 before and 10 after, the
// first sample whose whole surroundings lie on the plateau is 550 + 10 = 560, hence 56.0 ms, while
// a single-sample peak is found at 55.0 ms. A negative peak reports its size as a positive number;
// an absolute peak keeps the sign. The mean is not taken relative to the baseline. In the mirrored
// sweep the decay climbs back to rest, so that case asks for a rising slope.
TEST(AdPeak, MeasuresOfASyntheticSweepAreTheKnownValues)
{
    struct Case {
        const char* name;
        int sign, type;
        double from, width, pre, post;
        double value, latencyMs;  // latency < 0: not checked
        // For a slope over one sample, one count is 0.5 mV / 0.1 ms = 5 mV/ms, so 2.5 allows half
        // a count of rounding.
        double valueTolerance;
    };
    // Amplitude 1000 counts = 500 mV; rise 200 counts/ms = 100 mV/ms; the
    // steepest fall 1000/10 counts/ms = 50 mV/ms at the decay's start.
    const Case cases[] = {
        {"positive peak", 1, AdPeak::positivePeak, 40, 60, 10, 10, 500, 56.0, 0},
        {"negative peak", -1, AdPeak::negativePeak, 40, 60, 10, 10, 500, 56.0, 0},
        {"absolute peak, up", 1, AdPeak::absolutePeak, 40, 60, 10, 10, 500, 56.0, 0},
        {"absolute peak, down", -1, AdPeak::absolutePeak, 40, 60, 10, 10, -500, 56.0, 0},
        {"single-sample peak", 1, AdPeak::positivePeak, 40, 60, 0, 0, 500, 55.0, 0},
        {"mean of the plateau", 1, AdPeak::mean, 55, 5, 20, 20, (1100 - 20) * 0.5, -1, 0},
        {"rising slope", 1, AdPeak::risingSlope, 40, 30, 10, 0, 100, 50.0, 0},
        {"falling slope", 1, AdPeak::fallingSlope, 40, 60, 1, 0, 50, 60.0, 2.5},
        {"falling slope of the mirror", -1, AdPeak::risingSlope, 40, 60, 1, 0, 50, 60.0, 2.5},
    };
    for (const Case& c : cases) {
        Sweep s(c.sign);
        AdPeak::Peak& p = s.peak(0, c.type, c.from, c.width);
        // For the slope types this width is the span of the difference: 10 samples are 1 ms, over
        // which the rise gains 200 counts or 100 mV.
        p.preWidth.width = std::uint16_t(c.pre);
        p.postWidth.width = std::uint16_t(c.post);
        // Smoothing is on by default and would blend the samples around the corners at 50 and 60
        // ms, changing the slopes and where they are found.
        s.r.smoothSlope = false;
        // Set beforehand so that the check below shows a successful measure clearing it.
        p.manual = true;
        ASSERT_EQ(p.measure(), 0) << c.name;
        EXPECT_TRUE(p.measuredOk) << c.name;
        EXPECT_FALSE(p.manual) << c.name;
        // A measure stamps the record with its own exp_time, which the sweep sets to 1234.
        EXPECT_EQ(s.r.measuredRecordId, 1234) << c.name;
        EXPECT_NEAR(p.value(), c.value, c.valueTolerance + 1e-9) << c.name;
        if (c.latencyMs >= 0) {
            // Half a sample of tolerance means that a peak found one sample off fails.
            EXPECT_NEAR(p.peakIndex * Sweep::I, c.latencyMs, Sweep::I / 2) << c.name;
        }
        if (c.type == AdPeak::positivePeak || c.type == AdPeak::negativePeak || c.type == AdPeak::absolutePeak) {
            EXPECT_EQ(p.baseLevel, 100) << c.name;
        }
    }
}

// A fit's value depends on its kind: the time constant for the decay, the slope for the line.
// Coefficients and curve are in scaled units with the offset taken off, and the curve is asked for
// by sweep time in ms, not by time since the window's start.
TEST(AdPeak, FitsGiveTheDecayAndTheRise)
{
    Sweep s;
    // The window spans ten time constants, so the samples reach the rest level and the final level
    // is well determined.
    AdPeak::Peak& decay = s.peak(0, AdPeak::fit, 60, 100);
    ASSERT_EQ(decay.measure(), 0);
    EXPECT_NEAR(decay.value(), 10, Sweep::I);  // tau, ms
    // The first coefficient is the level the decay ends at: (100 - 20) * 0.5 = 40 mV.
    EXPECT_NEAR(decay.fitCoefficients[0], (100 - 20) * 0.5, 1);
    EXPECT_NEAR(decay.fitCurveAt(60), (1100 - 20) * 0.5, 2);
    // A straight line over the rise: its value is the slope, 100 mV/ms.
    AdPeak::Peak& rise = s.peak(1, AdPeak::fit, 50, 5);
    rise.fitKind = 2;
    ASSERT_EQ(rise.fitMeasureWindow(), 0);
    EXPECT_NEAR(rise.value(), 100, 0.5);
    // Halfway up the rise the sweep is at 100 + 500 = 600 counts, which is 290 mV.
    EXPECT_NEAR(rise.fitCurveAt(52.5), (600 - 20) * 0.5, 1);
    // A window of one sample cannot be fitted: the old coefficients stay.
    const double k0 = rise.fitCoefficients[0];
    // The width of 0.05 ms is less than the sample interval of 0.1 ms.
    rise.measureWindow = {&s.r, 60, 0.05};
    EXPECT_EQ(rise.fitMeasureWindow(), 256);
    EXPECT_FALSE(rise.measuredOk);
    // A refused fit clears measuredOk but leaves the coefficients, so callers must look at the
    // flag before using them.
    EXPECT_EQ(rise.fitCoefficients[0], k0);
}

// Edge cases of the windows. A measure returns 0 when done and 256 when refused; the steps run in
// order on the same two peaks, each changing what the former left.
TEST(AdPeak, SearchRulesAtTheEdges)
{
    Sweep s;
    // A one-sample baseline window averages nothing.
    AdPeak::Peak& p = s.peak(0, AdPeak::positivePeak, 40, 60);
    p.baseWindow = {&s.r, 5, 0.05};
    ASSERT_EQ(p.measure(), 0);
    // The measure still succeeds, with a base level of 0 in place of the rest level of 100.
    EXPECT_EQ(p.baseLevel, 0);
    // A measure window starting before sample 0 and one beyond the sweep are
    // clamped to the samples; a window that ends before it starts is invalid.
    p.baseWindow = {&s.r, 0, 10};
    // The window asks for 500 ms while the sweep has 200 ms.
    p.measureWindow = {&s.r, 0, 500};
    EXPECT_TRUE(p.isValid());
    ASSERT_EQ(p.measure(), 0);
    EXPECT_EQ(p.peakLevel, 1100);
    p.measureWindow = {&s.r, 10, -1};
    EXPECT_FALSE(p.isValid());
    EXPECT_EQ(p.measure(), 256);
    // A slope window longer than the measure window gives 0 at its start.
    AdPeak::Peak& slope = s.peak(1, AdPeak::risingSlope, 50, 2);
    // 100 samples are 10 ms, five times the 2 ms window, so no pair of samples that far apart fits
    // in. The result is a level of 0 at sample 50 / 0.1 = 500, and it counts as measured.
    slope.preWidth.width = 100;
    ASSERT_EQ(slope.measure(), 0);
    EXPECT_EQ(slope.peakLevel, 0);
    EXPECT_EQ(slope.peakIndex, 500);
    // A slope window of one sample is refused.
    slope.measureWindow = {&s.r, 50, 0.1};
    EXPECT_EQ(slope.measure(), 256);
    EXPECT_FALSE(slope.measuredOk);
    // A frozen peak is left alone; an unloaded record is refused.
    slope.frozen = true;
    EXPECT_EQ(slope.measure(), 0);
    s.r.setLoaded(false);
    EXPECT_EQ(p.measure(), 256);
}

// Both extremes differ from the baseline of 100 by 30 counts. The maximum comes first, at sample
// 150, so the choice of sample 200 shows that the order in time does not settle a tie.
TEST(AdPeak, AbsolutePeakTieTakesTheMinimum)
{
    AdPeak r(7);
    r.setChannelCount(1);
    r.setDivider(100);
    r.setPointCount(300);
    ASSERT_EQ(r.allocateData(), 0);
    for (int i = 0; i < 300; ++i)
        r.rawChannel(0)[i] = i == 150 ? 130 : i == 200 ? 70 : 100;
    r.setLoaded(true);
    AdPeak::Peak& p = r.peak(0);
    p.channel = 0;
    p.type = AdPeak::absolutePeak;
    // The default of 20 samples on either side would average each one-sample extreme with its
    // neighbours and flatten it to less than one count.
    p.preWidth.width = p.postWidth.width = 0;
    // From 10 ms to 30 ms, samples 100 to 299, which holds both extremes. The default baseline
    // window covers the 100 samples before them.
    p.measureWindow = {&r, 10, 20};
    ASSERT_EQ(p.measure(), 0);
    EXPECT_EQ(p.peakLevel, 70);
    EXPECT_EQ(p.peakIndex, 200);
}

// value() of a ratio or a level is worked out from stored levels when asked, with no measure of
// that peak itself.
TEST(AdPeak, ValuesOfTheDerivedTypes)
{
    Sweep s;
    s.peak(0, AdPeak::positivePeak, 40, 60).preWidth.width = 0;
    s.peak(1, AdPeak::mean, 55, 5);
    // The ratio reads the results of peaks 1 and 2, so these must be measured first: 500 mV above
    // the baseline and a mean of 540 mV.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(s.r.peak(i).measure(), 0);
    AdPeak::Peak& ratio = s.peak(2, AdPeak::peakRatio, 0, 1);
    EXPECT_NEAR(ratio.value(), 500 / 540.0, 1e-12);
    EXPECT_EQ(s.peak(1, AdPeak::peakRatio, 0, 1).value(), 0);  // only peaks 3 and 4 are ratios
    AdPeak::Peak& lv = s.peak(3, AdPeak::level, 0, 1);
    // A level is scaled without a baseline: (120 - 20) * 0.5 = 50 mV.
    lv.peakLevel = 120;
    EXPECT_EQ(lv.value(), 50);
    EXPECT_EQ(s.peak(3, AdPeak::ratioTrace, 0, 1).value(), 0);
    AdPeak::Peak& slope = s.peak(3, AdPeak::risingSlope, 0, 1);
    // The peak still holds the level of 120 set above, so the 0 comes from the empty span: a slope
    // is a difference divided by its span, and there is none to divide by.
    slope.preWidth.width = 0;
    EXPECT_EQ(slope.value(), 0);
    // The event count is answered by the record window; a bare record has none.
    AdPeak::Peak& events = s.peak(3, AdPeak::eventCount, 0, 10);
    // 270 differs from the 256 of a refused window, so a caller can tell the two apart.
    EXPECT_EQ(events.measure(), 270);
    EXPECT_FALSE(events.measuredOk);
}

TEST(AdPeak, SmoothedSlopeAndMaxDifference)
{
    const std::int16_t s[] = {0, 3, 1, 7, 4, 4};
    // The result is the start index and the size of the largest change. The differences here are
    // 3, -2, 6, -3, 0: the largest rise is 6 from index 2, and the largest fall is given as a
    // positive 3 from index 3.
    EXPECT_EQ(maxDifferenceOverSpan(s, 6, 1, true), (std::pair<std::int64_t, std::int64_t>{2, 6}));
    EXPECT_EQ(maxDifferenceOverSpan(s, 6, 1, false), (std::pair<std::int64_t, std::int64_t>{3, 3}));
    // A span as long as the data leaves no pair to compare, which gives 0 at index 0.
    EXPECT_EQ(maxDifferenceOverSpan(s, 6, 6, true), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    // Smoothed by three points {1, 1, 3, 4, 5, 4}: the largest rise over one
    // sample is 2 (from 1 to 3).
    AdPeak r(7);
    r.setChannelCount(1);
    r.setDivider(100);
    r.setPointCount(6);
    ASSERT_EQ(r.allocateData(), 0);
    std::copy(std::begin(s), std::end(s), r.rawChannel(0));
    r.setLoaded(true);
    AdPeak::Peak& p = r.peak(0);
    p.channel = 0;
    p.type = AdPeak::risingSlope;
    // The span is one sample and smoothing stays at its default, on. On the raw samples the same
    // search would give 6 at index 1 + 1 = 2.
    p.preWidth.width = 1;
    p.measureWindow = {&r, 0, 0.6};
    ASSERT_EQ(p.measure(), 0);
    EXPECT_EQ(p.peakLevel, 2);
    EXPECT_EQ(p.peakIndex, 1);
}

// Tests that set only some fields rely on these defaults. The channel of -1 is why each peak is
// given a channel before it is measured.
TEST(AdPeak, FreshRecordDefaults)
{
    AdPeak r;
    ASSERT_EQ(r.peaks.size(), 4u);
    EXPECT_TRUE(r.smoothSlope);
    for (int i = 0; i < 4; ++i) {
        const AdPeak::Peak& p = r.peak(i);
        EXPECT_EQ(p.type, 8);
        EXPECT_EQ(p.channel, -1);
        EXPECT_EQ(p.baseWindow.start, 0);
        EXPECT_EQ(p.baseWindow.width, 10);
        EXPECT_EQ(p.measureWindow.width, 50);
        EXPECT_EQ(p.preWidth.width, 20);
        EXPECT_EQ(p.postWidth.width, 20);
        EXPECT_EQ(p.ratioMax, 3);
        // Compares addresses: a record points at the shared colours and keeps no copy, so a change
        // there shows in all records.
        EXPECT_EQ(p.peakColour, &sharedPeakColours()[std::size_t(i)]);
    }
}

// A negative stored number is a time in thousandths of a ms, any other is in whole ms. The short
// form falls back to whole ms when the thousandths do not fit 16 bits: 45.7 would need -45700, so
// it is stored as 45 and the fraction is lost. 40000 in 16 bits is -25536, which reads back as
// 25.536.
TEST(AdPeak, TimeForms)
{
    struct Case {
        double t;
        std::int32_t longForm;
        std::int16_t shortForm;
        double back;  // from the short form
    };
    const Case cases[] = {
        {12.5, -12500, -12500, 12.5},
        {5, -5000, -5000, 5},
        {45.7, -45700, 45, 45},
        {2000000, 2000000, 0, 0},
        {40000, -40000000, std::int16_t(std::uint16_t(40000)), 25.536},
        {30, -30000, -30000, 30},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(peakTimeLong(c.t), c.longForm) << c.t;
        // 2000000 does not fit 16 bits even in whole ms, so just its long form is checked.
        if (c.t != 2000000) {
            EXPECT_EQ(peakTimeShort(c.t), c.shortForm) << c.t;
            EXPECT_NEAR(peakTimeFromShort(peakTimeShort(c.t)), c.back, 1e-9) << c.t;
        }
    }
    EXPECT_EQ(peakTimeFromLong(peakTimeLong(2000000)), 2000000);
    EXPECT_EQ(peakTimeFromLong(peakTimeLong(12.5)), 12.5);
}

// A record whose four peaks are set away from the defaults, peak 3 a fit.
void setPeaks(AdPeak& r)
{
    // Values differ from the defaults of a fresh record, so a field that is not read back shows
    // up.
    r.measuredRecordId = 77;
    r.keptFlag = true;
    r.smoothSlope = false;
    for (int i = 0; i < 4; ++i) {
        AdPeak::Peak& p = r.peak(i);
        p.channel = i - 1;
        p.frozen = i % 2;
        p.type = i == 2 ? 5 : i;
        p.keptWord = 1000 + i;
        p.baseWindow = {&r, 12.5, 5};
        p.manual = i == 1;
        // Picked for the two stored forms: the start survives in the long form, while the width of
        // 45.7 loses its fraction in the short one.
        p.measureWindow = {&r, 2000000, 45.7};
        p.preWidth.width = std::uint16_t(11 + i);
        p.postWidth.width = std::uint16_t(21 + i);
        p.baseLevel = std::int16_t(-300 - i);
        p.peakIndex = 123456 + i;
        p.peakLevel = std::int16_t(400 + i);
        p.eventPositions.appendCopy(5);
    }
    AdPeak::Peak& f = r.peak(2);
    f.fitKind = 1;
    // Replaces the window set in the loop. These times and the coefficients are exact in binary
    // fractions, so they pass through 32-bit floats unchanged and can be compared for equality.
    f.measureWindow = {&r, 61.25, 80.5};
    const double k[5] = {1.5, -2.25, 0.125, 3.5, 0.0625};
    std::copy(std::begin(k), std::end(k), f.fitCoefficients);
}

// Entries of 36 bytes follow 8 leading bytes, so entry 2 starts at byte 80. A window's start is
// stored in the long form and its width in the short one. In a fit entry the bytes from 6 on hold
// the fit kind and floats in place of the windows and levels.
TEST(AdPeak, PeakBlockRoundTripsInBothByteOrders)
{
    for (bool le : {true, false}) {
        AdPeak a;
        a.isIntel = le;
        setPeaks(a);
        // The filler makes a checked byte that was never written show as 0xEE.
        std::vector<std::uint8_t> b(AdPeak::blockSize, 0xEE);
        a.peaksToBlock(b.data());
        EXPECT_EQ(kv::load16(b.data(), le), 192);
        EXPECT_EQ(kv::load16(b.data() + 2, le), 4);
        // Entry 0: the baseline window in its long and short forms.
        EXPECT_EQ(std::int32_t(kv::load32(b.data() + 8 + 10, le)), -12500);
        EXPECT_EQ(std::int16_t(kv::load16(b.data() + 8 + 14, le)), -5000);
        EXPECT_EQ(std::int32_t(kv::load32(b.data() + 8 + 18, le)), 2000000);
        EXPECT_EQ(std::int16_t(kv::load16(b.data() + 8 + 22, le)), 45);
        // Entry 2 (a fit): its type in the record's order, its floats little-endian.
        const std::uint8_t* e2 = b.data() + 8 + 72;
        EXPECT_EQ(kv::load16(e2 + 4, le), 5);
        EXPECT_EQ(kv::loadLE16(e2 + 6), 1);
        std::uint32_t bits = kv::loadLE32(e2 + 8);
        float start;
        std::memcpy(&start, &bits, 4);
        EXPECT_EQ(start, 61.25f);

        AdPeak back;
        back.isIntel = le;
        for (auto& p : back.peaks)
            p->eventPositions.appendCopy(9);
        // The event positions added just before must be gone afterwards: reading a block drops
        // those of the old peaks.
        ASSERT_EQ(back.peaksFromBlock(b.data(), false), 0);
        EXPECT_EQ(back.measuredRecordId, 77);
        EXPECT_TRUE(back.keptFlag);
        EXPECT_FALSE(back.smoothSlope);
        for (int i = 0; i < 4; ++i) {
            const AdPeak::Peak& p = back.peak(i);
            const AdPeak::Peak& q = a.peak(i);
            EXPECT_EQ(p.channel, q.channel) << i;
            EXPECT_EQ(p.frozen, q.frozen) << i;
            EXPECT_EQ(p.type, q.type) << i;
            EXPECT_EQ(p.eventPositions.count(), 0) << i;
            if (i == 2) {
                EXPECT_EQ(p.fitKind, 1);
                EXPECT_EQ(p.measureWindow.width, 80.5);
                EXPECT_EQ(p.fitCoefficients[4], 0.0625);
                // The remaining fields have no room in a fit entry, so they are not compared.
                continue;
            }
            EXPECT_EQ(p.keptWord, q.keptWord) << i;
            EXPECT_EQ(p.baseWindow.start, 12.5) << i;
            EXPECT_EQ(p.baseWindow.width, 5) << i;
            EXPECT_EQ(p.measureWindow.start, 2000000) << i;
            EXPECT_EQ(p.measureWindow.width, 45) << i;
            EXPECT_EQ(p.manual, q.manual) << i;
            EXPECT_EQ(p.preWidth.width, q.preWidth.width) << i;
            EXPECT_EQ(p.baseLevel, q.baseLevel) << i;
            EXPECT_EQ(p.peakIndex, q.peakIndex) << i;
            EXPECT_EQ(p.peakLevel, q.peakLevel) << i;
        }
        // keepFrozen leaves the frozen flags as they are.
        for (auto& p : back.peaks)
            p->frozen = true;
        // The block holds frozen as 0 for peaks 1 and 3, so flags that are still set were not
        // taken from it.
        back.peaksFromBlock(b.data(), true);
        for (auto& p : back.peaks)
            EXPECT_TRUE(p->frozen);
    }
}

TEST(AdPeak, ShortWidthsAndTypesAboveTenReadBack)
{
    AdPeak a;
    std::vector<std::uint8_t> b(AdPeak::blockSize, 0);
    a.peaksToBlock(b.data());
    std::uint8_t* e = b.data() + 8;
    // A width of 0 reads back as 0.001 ms, the smallest step of the stored forms, so the window
    // does not become empty.
    kv::storeLE16(e + 22, 0);  // a stored width of 0
    kv::storeLE32(e + 18, 0);
    std::uint8_t* e1 = b.data() + 8 + 36;
    kv::storeLE16(e1 + 4, 11);  // a type above 10 restores only channel, frozen, type
    // Would read as a baseline start of 99 ms; the check for 0 below shows that it is skipped for
    // this type.
    kv::storeLE32(e1 + 10, std::uint32_t(-99000));
    AdPeak back;
    back.peaksFromBlock(b.data(), false);
    EXPECT_EQ(back.peak(0).measureWindow.width, 0.001);
    EXPECT_EQ(back.peak(0).measureWindow.start, 0);
    EXPECT_EQ(back.peak(1).type, 11);
    EXPECT_EQ(back.peak(1).baseWindow.start, 0);
}

// The header holds the peak block from byte 268. Unlike the block on its own, where fit entries
// are little-endian, the header has them in the record's order, so packing and unpacking must both
// convert them.
TEST(AdPeak, HeaderCarriesThePeakBlockAndTheFitEntriesInTheRecordsOrder)
{
    for (bool le : {true, false}) {
        AdPeak a(7);
        a.isIntel = le;
        a.exp_time = 1700000000;
        a.setChannelCount(2);
        a.setDivider(100);
        a.setDuration(0.1);
        setPeaks(a);
        std::vector<std::uint8_t> h(AdConv::adHeaderSize, 0);
        a.packHeader(h.data());
        if (!le)
            h[6] |= 0x80;
        EXPECT_EQ(kv::load16(h.data() + 268, le), 192);
        // The block's start 268, 8 leading bytes, 72 for two entries and 6 within the entry give
        // 354, which is 282 + 72.
        EXPECT_EQ(kv::load16(h.data() + 282 + 72, le), 1);  // fitKind of peak 3, the record's order
        std::uint32_t bits = kv::load32(h.data() + 282 + 72 + 2, le);
        float start;
        std::memcpy(&start, &bits, 4);
        EXPECT_EQ(start, 61.25f);

        AdPeak back(7);
        ASSERT_EQ(back.unpackHeader(h.data()), 0);
        // The new record was not told its byte order: it takes it from the header, where bit 0x80
        // of byte 6, set above, marks the big-endian one.
        EXPECT_EQ(back.isIntel, le);
        EXPECT_EQ(back.peak(2).type, 5);
        EXPECT_EQ(back.peak(2).fitKind, 1);
        EXPECT_EQ(back.peak(2).measureWindow.start, 61.25);
        EXPECT_EQ(back.peak(2).fitCoefficients[1], -2.25);
        EXPECT_EQ(back.peak(1).baseLevel, -301);
        EXPECT_EQ(back.measuredRecordId, 77);
    }
}

// Colours, plot settings and the rectangle are shared by the whole program, so the test starts
// from reset colours and puts colours and plot settings back at its end.
TEST(AdPeak, PeakDefaultsRecord)
{
    resetSharedPeakColours();
    sharedPeakColours()[1] = {1, 2, 3};
    sharedPeakPlotExportSettings().windowSeconds = 60;
    std::strcpy(sharedPeakPlotExportSettings().peakLabels[2], "amplitude");
    peakDefaultsRect() = {50, 100, 200, 400};
    std::vector<std::uint8_t> rec(peakDefaultsRecordSize, 0xEE);
    savePeakDefaults(rec.data());
    // A colour takes 6 bytes, so the second one starts at byte 6 with its red of 1.
    EXPECT_EQ(kv::loadLE16(rec.data() + 6), 1);
    EXPECT_EQ(kv::loadLE16(rec.data() + 48 + 38), 60);
    EXPECT_EQ(std::int16_t(kv::loadLE16(rec.data() + 340)), 100);  // top
    // The rectangle is kept as edges, not as a size: 50 + 200 = 250.
    EXPECT_EQ(std::int16_t(kv::loadLE16(rec.data() + 346)), 250);  // right
    // The buffer was filled with 0xEE, so this zero was written by the save.
    EXPECT_EQ(rec[427], 0);
    // A rectangle stored with left above right still gives a positive width.
    kv::storeLE16(rec.data() + 342, 300);
    kv::storeLE16(rec.data() + 346, 100);
    // Put back to defaults first, so that the values checked after loading can come from nowhere
    // but the record.
    resetSharedPeakColours();
    sharedPeakPlotExportSettings() = PeakPlotExportSettings();
    loadPeakDefaults(rec.data());
    EXPECT_EQ(sharedPeakColours()[1], (PeakColour{1, 2, 3}));
    EXPECT_EQ(sharedPeakPlotExportSettings().windowSeconds, 60);
    EXPECT_STREQ(sharedPeakPlotExportSettings().peakLabels[2], "amplitude");
    // Left 300 and right 100 are put in order: x becomes the smaller edge, 100, and the width 300
    // - 100 = 200.
    EXPECT_EQ(peakDefaultsRect().width, 200);
    EXPECT_EQ(peakDefaultsRect().x, 100);
    resetSharedPeakColours();
    sharedPeakPlotExportSettings() = PeakPlotExportSettings();
}

} // namespace
