// The A/D record model and its data file records.
#include "ad/AdConv.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

TEST(AdConv, NewRecordHasTheDefaults)
{
    AdConv r;
    EXPECT_DOUBLE_EQ(r.duration, 0.2);
    EXPECT_EQ(r.shownFrom, 0.0);
    EXPECT_DOUBLE_EQ(r.shownTo, 0.2);
    EXPECT_EQ(r.divider, 1);
    EXPECT_EQ(r.points, 1);
    EXPECT_EQ(r.channelCount, 1);
    EXPECT_STREQ(r.boardName(), "PCN2198");
    EXPECT_EQ(r.headerSize(), 692);
    EXPECT_STREQ(r.fileExtension(), "dta");
    EXPECT_EQ(r.kindCode(), 6);
    EXPECT_EQ(r.mode, 100);
    EXPECT_EQ(r.reservedRecordOperation(), 270);
    // The loop covers the channels beyond channelCount too. Every channel has its unit, scale,
    // display window and back pointer to the record from the start, so raising the count later
    // needs no setup of them.
    for (const auto& ch : r.channels) {
        EXPECT_STREQ(ch.unit, "mV");
        EXPECT_DOUBLE_EQ(ch.scale, 4.8828125);
        EXPECT_EQ(ch.displayBottom, -32767);
        EXPECT_EQ(ch.displayTop(), 32766);
        EXPECT_EQ(ch.owner, &r);
    }
    EXPECT_TRUE(r.hasNoData());
}

TEST(AdConv, BoardTablesGiveClockStepsAndLimits)
{
    struct Row {
        std::uint16_t type;
        int channels;
        const char* name;
        double clockMs;
        int minD;
        int maxD;
        int maxCh;
        double mV;
    };
    // clockMs belongs to the row's own channel count, because some boards share the clock among
    // the channels: ITC18's 0.005 ms is 4 channels at 0.00125 ms each. Changing the channels
    // column of such a row means changing its clock as well.
    const Row rows[] = {
        {0, 1, "PCN2198", 0.02, 0, 56, 16, 4.8828125},
        {1, 1, "ADM5198", 0.01, 1, 65535, 2, 4.8828125},
        {2, 2, "ITC16", 0.002, 5, 32767, 8, 0.3125},
        {3, 2, "NIDAQ", 0.002, 1, 32767, 2, 2.44140625},
        {4, 4, "ITC18", 0.005, 4, 65535, 8, 0.3125},
        {5, 1, "no card", 0.001, 1, 2147483647, 8, 1},
        {6, 1, "no card", 0.001, 1, 2147483647, 8, 1},
        {7, 1, "Dummy A/D", 0.001, 1, 2147483647, 8, 1},
        {8, 1, "NIDAQmx", 0.001, 1, 2147483647, 8, 0.30518043793392846},
        {9, 1, "NISpeedy", 0.001, 1, 2147483647, 8, 0.30517578125},
        {10, 1, "no card", 0.001, 1, 2147483647, 8, 1},
    };
    for (const Row& row : rows) {
        AdConv r(row.type);
        // Set directly and not through setChannelCount, so the row's count reaches boardClock
        // without the setter's checks or its recalculation of the points.
        r.channelCount = row.channels;
        SCOPED_TRACE(row.type);
        EXPECT_STREQ(r.boardName(), row.name);
        EXPECT_NEAR(r.boardClock(), row.clockMs, 1e-15);
        EXPECT_EQ(r.minDivider(), row.minD);
        EXPECT_EQ(r.maxDivider(), row.maxD);
        EXPECT_EQ(r.maxChannels(), row.maxCh);
        // The clock above is compared with a tolerance, but the scale must match exactly, both as
        // the board's factor and as the value the constructor gave the first channel.
        EXPECT_EQ(r.mVPerCount(), row.mV);
        EXPECT_EQ(r.channels[0].scale, row.mV);
        EXPECT_FALSE(r.isValidPointCount(-1));
    }
    // ADM5198 has an upper limit on the points of a record: 65536 is the last count accepted. The
    // setter keeps the same bound, as the timing test shows.
    AdConv adm(1);
    EXPECT_TRUE(adm.isValidPointCount(65536));
    EXPECT_FALSE(adm.isValidPointCount(65537));
}

// Status 256 says that a value was not taken as given. Whether the record changed depends on the
// setter: a refused duration or channel count leaves the old value, while setTimeRange and
// setDivider store a corrected one and still answer 256.
TEST(AdConv, TimingRules)
{
    AdConv r;
    EXPECT_EQ(r.setDuration(0), 256);
    EXPECT_EQ(r.setDuration(-1), 256);
    EXPECT_DOUBLE_EQ(r.duration, 0.2);
    r.divider = 0;  // PCN2198's minimum: the interval is 0, any duration one point
    EXPECT_EQ(r.setDuration(1.0), 0);
    EXPECT_EQ(r.points, 1);

    AdConv t;
    // Bounds in the wrong order are exchanged and stored. The 256 reports the correction, so a
    // caller must not read it as "nothing changed".
    EXPECT_EQ(t.setTimeRange(0.5, 0.1), 256);
    EXPECT_DOUBLE_EQ(t.shownFrom, 0.1);
    EXPECT_DOUBLE_EQ(t.shownTo, 0.5);
    // Out-of-range bounds are limited rather than dropped: -1 becomes 0 and 1000 becomes 20 for
    // this record of 0.2 s.
    EXPECT_EQ(t.setTimeRange(-1, 1000), 256);
    EXPECT_EQ(t.shownFrom, 0);
    EXPECT_DOUBLE_EQ(t.shownTo, 20);
    EXPECT_EQ(t.setTimeRange(0.01, 0.02), 0);
    // NaN compares false with everything, so range checks built from less-than and greater-than
    // alone would let it through; it has to be answered with 256 explicitly.
    EXPECT_EQ(t.setTimeRange(NAN, 0.02), 256);

    AdConv adm(1);
    EXPECT_EQ(adm.setChannelCount(3), 256);
    EXPECT_EQ(adm.channelCount, 1);
    EXPECT_EQ(adm.setPointCount(65537), 256);
    EXPECT_EQ(adm.setPointCount(65536), 0);

    AdConv itc(2);
    ASSERT_EQ(itc.setChannelCount(2), 0);
    ASSERT_EQ(itc.setDivider(5), 0);
    EXPECT_NEAR(itc.samplingInterval(), 10e-6, 1e-18);
    // More channels at the same divider lengthen the interval on this board, from 10 to 20
    // microseconds here. The duration is what stays, so the point count has to fall to half.
    const int before = itc.points;
    ASSERT_EQ(itc.setChannelCount(4), 0);
    EXPECT_NEAR(itc.samplingInterval(), 20e-6, 1e-18);
    EXPECT_EQ(itc.points, before / 2);
    EXPECT_TRUE(itc.channels[3].enabled);
    EXPECT_FALSE(itc.channels[4].enabled);
    EXPECT_EQ(itc.setDivider(3), 256);  // clamped to the minimum
    EXPECT_EQ(itc.divider, 5);

    // setPointCount has to pick a duration that gives the same count back when divided by the
    // interval and truncated. With 3 channels and divider 7 the interval is 7 x 3 x 0.00125 ms =
    // 26.25 microseconds; a quotient of 12344.9999 would lose a point, hence the odd counts.
    for (int n : {1, 7, 1000, 12345}) {
        AdConv p(4);
        p.channelCount = 3;
        ASSERT_EQ(p.setDivider(7), 0);
        ASSERT_EQ(p.setPointCount(n), 0) << n;
        EXPECT_EQ(p.divider, 7);
        EXPECT_EQ(std::trunc(p.duration / p.samplingInterval()), n);
    }
}

TEST(AdConv, ChannelSamplesCacheAndDisplayFit)
{
    AdConv r(7);
    r.setChannelCount(2);
    r.setPointCount(200);
    ASSERT_EQ(r.allocateData(), 0);
    // Channel 0 alternates between -1000 and 1000, so a moving average must pull it towards 0 and
    // a filtered sample cannot be mistaken for a raw one. Channel 1 is flat at the lowest 16-bit
    // value, the edge case for fitting the display.
    for (int i = 0; i < 200; ++i) {
        r.rawChannel(0)[i] = std::int16_t(i % 2 ? 1000 : -1000);
        r.rawChannel(1)[i] = -32768;
    }
    r.setLoaded(true);
    // Without a filter the raw buffer itself is returned, not a copy. Once a filter is set the
    // result lives in a separate buffer, and a second call must return that same pointer, which
    // shows that the filter is not run again.
    EXPECT_EQ(r.channelSamples(0), r.rawChannel(0));
    r.filters[0].type = 1;  // moving average
    r.filters[0].option = 4;
    const std::int16_t* f = r.channelSamples(0);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f, r.rawChannel(0));
    EXPECT_EQ(r.channelSamples(0), f);
    EXPECT_LT(std::abs(f[100]), 1000);
    // The extremes are taken from the filtered samples: the raw maximum of channel 0 is exactly
    // 1000, so a result below it can only come from the filter.
    r.adChannelMinMax(r.channels[0]);
    EXPECT_LT(r.channels[0].maxCount, 1000);
    r.adChannelMinMax(r.channels[1]);
    // A flat channel gives a span of 0, and the bottom stops at -32767 although the samples are
    // -32768.
    AdConv::adChannelFitDisplay(r.channels[1]);
    EXPECT_EQ(r.channels[1].displayBottom, -32767);
    EXPECT_EQ(r.channels[1].displaySpan, 0);
    ASSERT_EQ(r.allocateData(), 0);  // reallocation drops the cache
    EXPECT_FALSE(r.filteredSamples[0].data());

    // Works on a copy, so the record's own channel keeps its display window. 40000 does not fit 16
    // bits and must be limited to 32767; a plain conversion would wrap it to -25536. Unlike the
    // timing setters, this limiting answers 0.
    AdConv::Channel c = r.channels[0];
    EXPECT_EQ(r.adUnitSetValueAndApply(c, 40000, 0), 0);
    EXPECT_EQ(c.displayBottom, 32767);
}

// A record with every header field set away from its default.
void fillRecord(AdConv& r)
{
    r.exp_time = 1700000000;
    r.exp_time_subsec = 12345;
    std::strcpy(r.data_id, "CELL01a007");
    r.setComment("sweep with all fields");
    // The order matters. The interval follows from the channel count and the divider, and the
    // points from the interval and the duration. With an ITC18 record, 8 channels and divider 25
    // give 25 x 8 x 0.00125 ms = 0.25 ms, so 0.05 s is about 200 points.
    r.setChannelCount(8);
    r.setDivider(25);
    r.setDuration(0.05);
    r.setTimeRange(0.01, 0.04);
    // Each value depends on the channel number, so a field read from the neighbouring channel's
    // block shows up as a mismatch. Channel 5 alone is disabled, which catches a reader that
    // enables every channel within the count.
    for (int c = 0; c < 8; ++c) {
        auto& ch = r.channels[c];
        ch.scale = 0.5 + c;
        ch.offset = std::int16_t(10 * c - 20);
        std::snprintf(ch.unit, sizeof ch.unit, "pA%d", c);
        ch.minCount = std::int16_t(-100 - c);
        ch.maxCount = std::int16_t(200 + c);
        ch.rangeLow = std::int16_t(-50 - c);
        ch.rangeHigh = std::int16_t(60 + c);
        ch.displayMode = 0;
        ch.displaySpan = std::uint16_t(1000 + c);
        ch.displayBottom = std::int16_t(-500 + c);
        ch.enabled = c != 5;
    }
    r.filters[0] = {3, 1, 4, 1500, 20, 0, 0, false};
    r.filters[1] = {6, 2, 2, 100, 0, 0, 0, false};
}

// The first argument is the record that was read and the second the one that was written; they
// cannot be exchanged, because of the display mode rule below. Doubles are compared exactly, since
// they pass through the header bit for bit. Byte order, samples, excluded intervals and the fourth
// filter parameter are left to the callers.
void expectSameRecord(const AdConv& a, const AdConv& b)
{
    EXPECT_EQ(a.exp_time, b.exp_time);
    EXPECT_EQ(a.exp_time_subsec, b.exp_time_subsec);
    EXPECT_EQ(a.dataId(), b.dataId());
    EXPECT_STREQ(a.comment, b.comment);
    EXPECT_EQ(a.channelCount, b.channelCount);
    EXPECT_EQ(a.divider, b.divider);
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.shownFrom, b.shownFrom);
    EXPECT_EQ(a.shownTo, b.shownTo);
    EXPECT_EQ(a.boardType, b.boardType);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const auto &x = a.channels[c], &y = b.channels[c];
        EXPECT_EQ(x.scale, y.scale);
        EXPECT_EQ(x.offset, y.offset);
        EXPECT_STREQ(x.unit, y.unit);
        EXPECT_EQ(x.minCount, y.minCount);
        EXPECT_EQ(x.maxCount, y.maxCount);
        EXPECT_EQ(x.rangeLow, y.rangeLow);
        EXPECT_EQ(x.rangeHigh, y.rangeHigh);
        // The display mode comes back for the first two channels only. From channel 2 on the read
        // record has 1 whatever was written; fillRecord writes 0 so that the difference is
        // visible.
        EXPECT_EQ(x.displayMode, c < 2 ? y.displayMode : 1);
        EXPECT_EQ(x.displaySpan, y.displaySpan);
        EXPECT_EQ(x.displayBottom, y.displayBottom);
        EXPECT_EQ(x.enabled, y.enabled);
    }
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(a.filters[c].type, b.filters[c].type);
        EXPECT_EQ(a.filters[c].option, b.filters[c].option);
        EXPECT_EQ(a.filters[c].params[0], b.filters[c].params[0]);
        EXPECT_EQ(a.filters[c].params[1], b.filters[c].params[1]);
        EXPECT_EQ(a.filters[c].params[2], b.filters[c].params[2]);
    }
}

TEST(AdConvHeader, RoundTripsEveryFieldInBothByteOrders)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        AdConv r(4);
        fillRecord(r);
        r.isIntel = little;
        // Zeroed first, so that a field packHeader leaves alone reads as 0; the check of the
        // header length below depends on it.
        std::uint8_t h[692] = {};
        r.packHeader(h);
        EXPECT_EQ(kv::loadLE16(h + 4), 0);  // the element's writer fills the header length
        // One byte holds two things: the kind code in the low seven bits and the byte order in the
        // top bit. A little-endian record has 0x06 here and a big-endian one 0x86, so a reader can
        // tell the order before it reads any wider field.
        EXPECT_EQ(h[6] & 0x7F, 6);
        EXPECT_EQ(h[6] >> 7, little ? 0 : 1);
        EXPECT_EQ(kv::load16(h + 10, little), 100);
        EXPECT_EQ(kv::load16(h + 16, little), 128);
        EXPECT_EQ(kv::load16(h + 202, little), 4);
        EXPECT_EQ(h[472], 3);  // filter blocks are little-endian in both orders
        EXPECT_EQ(kv::loadLE32(h + 478), 0x44bb8000u);  // 1500.0f
        // Channels from 2 up have 32-byte blocks starting at 500, so channel c lies at 500 + 32 x
        // (c - 2). Channel 7 starts at 660 and ends at 692, exactly the end of the header.
        EXPECT_EQ(kv::load16(h + 500 + 32 * 2 + 8, little), 1);  // channel 4 enabled
        EXPECT_EQ(kv::load16(h + 500 + 32 * 3 + 8, little), 0);  // channel 5 not
        EXPECT_STREQ(reinterpret_cast<const char*>(h + 500 + 32 * 5 + 20), "pA7");
        EXPECT_EQ(static_cast<std::int16_t>(kv::load16(h + 500 + 32 * 5 + 30, little)), -493);
        // Built for another board on purpose: the board type, and with it the clock and divider
        // limits, must come from the header and not from the record that reads it.
        AdConv back(0);
        back.filters[0].params[3] = 2;  // not in the header: kept
        ASSERT_EQ(back.unpackHeader(h), 0);
        EXPECT_EQ(back.isIntel, little);
        expectSameRecord(back, r);
        EXPECT_EQ(back.filters[0].params[3], 2);
    }
}

TEST(AdConvHeader, ReadingRulesOfTheHeaderFields)
{
    AdConv r(4);
    fillRecord(r);
    std::uint8_t base[692] = {};
    r.packHeader(base);
    // Each call edits a fresh copy of the good header, so the edits do not add up. The receiving
    // record is the caller's, however, and a second read into it starts from what the first one
    // left there.
    auto readWith = [&](auto edit, AdConv& out) {
        std::uint8_t h[692];
        std::memcpy(h, base, sizeof h);
        edit(h);
        return out.unpackHeader(h);
    };
    {
        AdConv out;
        // 0xF003 reads as 3, so the top four bits are not part of the count. 12 lies within the
        // counted bits and is limited to the eight channels a record has.
        ASSERT_EQ(readWith([](std::uint8_t* h) { kv::storeLE16(h + 204, 0xF003); }, out), 0);
        EXPECT_EQ(out.channelCount, 3);
        ASSERT_EQ(readWith([](std::uint8_t* h) { kv::storeLE16(h + 204, 12); }, out), 0);
        EXPECT_EQ(out.channelCount, 8);
    }
    {
        // A divider field 6 or more below the one the stored interval implies.
        AdConv out;
        // The stored interval was made with divider 25. A field of 10 is 15 below that, more than
        // the tolerated difference, so the divider implied by the interval wins.
        ASSERT_EQ(readWith([](std::uint8_t* h) { kv::storeLE16(h + 180, 10); }, out), 0);
        EXPECT_EQ(out.divider, 25);
        // The implied divider lies outside ITC18's range.
        std::uint64_t bits;
        // The interval is stored in microseconds. A divider of 70000 with 8 channels gives 70000 x
        // 0.00125 ms x 8 = 700 ms, or 700000 microseconds; since ITC18 stops at 65535, the header
        // is refused and the divider is not limited.
        double us = 70000 * 0.00125 * 8 * 1000;
        std::memcpy(&bits, &us, 8);
        EXPECT_EQ(readWith([&](std::uint8_t* h) { kv::storeLE64(h + 194, bits); }, out), 256);
    }
    {
        AdConv out;
        out.filters[0].type = 2;
        // A kind without filter blocks must leave the record's filters as they were, so the type 2
        // set beforehand survives. For the kind that has them, an unknown type such as 200 is
        // limited to 7.
        ASSERT_EQ(readWith([](std::uint8_t* h) { h[6] = 4; }, out), 0);  // kind 4: no filter blocks
        EXPECT_EQ(out.filters[0].type, 2);
        ASSERT_EQ(readWith([](std::uint8_t* h) { h[472] = 200; }, out), 0);
        EXPECT_EQ(out.filters[0].type, 7);
        EXPECT_EQ(readWith([](std::uint8_t* h) { kv::storeLE32(h + 12, 0); }, out), 256);  // no time
        // As a signed 32-bit number this point count is negative, and the header is refused.
        EXPECT_EQ(readWith([](std::uint8_t* h) { kv::storeLE32(h + 182, 0x80000000u); }, out), 256);
    }
    {
        // A duration that is not a number, or too long for the points, gives no point count.
        for (const double d : {double(NAN), double(INFINITY), 1e300}) {
            SCOPED_TRACE(d);
            AdConv out;
            out.duration = d;
            EXPECT_EQ(out.pointsForDuration(), INT_MAX);
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            EXPECT_EQ(readWith([&](std::uint8_t* h) { kv::storeLE64(h + 156, bits); }, out), 256);
        }
    }
}

class AdConvFile : public kdtest::TempFolderTest {
protected:
    std::vector<std::uint8_t> slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void spit(const std::string& p, const std::vector<std::uint8_t>& b)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // Writes one filled three-channel record with a ramp, a constant and noise.
    std::string writeRecord(AdConv& r)
    {
        // The order is needed: fillRecord sets 8 channels, the count is then cut to 3, and the
        // buffers are allocated last, for the final 3 x 5000 samples.
        fillRecord(r);
        r.setChannelCount(3);
        r.setPointCount(5000);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns a string.
        EXPECT_EQ(r.allocateData(), 0);
        // A fixed seed gives the same noise on every run. The upper 16 bits are used because the
        // low bits of such a generator repeat after short periods.
        std::uint32_t seed = 7;
        for (int i = 0; i < r.points; ++i) {
            r.rawChannel(0)[i] = std::int16_t(i - 2500);
            r.rawChannel(1)[i] = 42;
            seed = seed * 1103515245u + 12345u;
            r.rawChannel(2)[i] = std::int16_t(seed >> 16);
        }
        r.setLoaded(true);
        r.excludedIntervals = {{10, 20}, {4000, 4999}};
        std::string p = path("rec.dta");
        // The file must exist before the record is saved to it. Mode 2 adds the record at the end,
        // which is how other tests put several records into one file.
        ElOpFile(p).create();
        r.setFilePath(p);
        EXPECT_EQ(r.saveToDataFile(2), 0);
        return p;
    }
};

TEST_F(AdConvFile, RecordsRoundTripThroughTheDataFile)
{
    AdConv r(4);
    const std::string p = writeRecord(r);
    auto bytes = slurp(p);
    // The sample section follows the 692-byte header: ten bytes of text with its terminator, a
    // four-byte order word at 702, then the first coded channel at 706.
    ASSERT_GT(bytes.size(), 706u);
    EXPECT_EQ(kv::loadLE16(bytes.data() + 4), 692);
    EXPECT_EQ(std::memcmp(bytes.data() + 692, "newformat", 10), 0);
    EXPECT_EQ(kv::loadLE32(bytes.data() + 702), 1u);
    // Three coded channels, each its length and its words, then the end word.
    std::size_t at = 706;
    for (int c = 0; c < 3; ++c)
        at += 4 + kv::loadLE32(bytes.data() + at);
    // Only the four-byte end word may remain after the three streams, so a wrong stream length or
    // stray bytes between the channels fail here.
    EXPECT_EQ(at + 4, bytes.size());
    // Steps over the first stream to read the length of the second: 5000 equal samples, 10000
    // bytes raw, must code to fewer than 100.
    EXPECT_LT(kv::loadLE32(bytes.data() + 706 + 4 + kv::loadLE32(bytes.data() + 706)), 100u);  // the constant channel

    AdConv back;
    back.setFilePath(p);
    ASSERT_EQ(back.loadRecord(0, 0, false), 0);
    expectSameRecord(back, r);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(std::memcmp(back.rawChannel(c), r.rawChannel(c), 10000), 0) << c;
    EXPECT_EQ(back.loadParamFile(nullptr, -1), 0);
    EXPECT_EQ(back.excludedIntervals, r.excludedIntervals);
}

TEST_F(AdConvFile, RawSampleSectionsAndBigEndianRecordsAreRead)
{
    AdConv r(4);
    const std::string p = writeRecord(r);
    auto bytes = slurp(p);
    // Rebuild the record big-endian with a raw sample section.
    AdConv be(4);
    fillRecord(be);
    be.setChannelCount(3);
    be.setPointCount(5000);
    be.isIntel = false;
    std::vector<std::uint8_t> rec(692, 0);
    be.packHeader(rec.data());
    // The header length, the record length and the flag word are little-endian even in a
    // big-endian record; only the header's own fields and the raw samples follow the record's
    // order.
    kv::storeLE16(rec.data() + 4, 692);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5000; ++i)
            kv::appendBE16(rec, std::uint16_t(r.rawChannel(c)[i]));
    // The record length counts its own closing word: 692 + 3 x 5000 x 2 + 4 = 30696. The same
    // number stands at the start and at the end of the record.
    const std::uint32_t total = std::uint32_t(rec.size() + 4);
    kv::storeLE32(rec.data(), total);
    // A flag word of 0 marks the samples as raw, without the text and order word that precede
    // coded streams.
    kv::storeLE16(rec.data() + 8, 0);
    kv::appendLE32(rec, total);
    spit(p, rec);
    AdConv back;
    back.setFilePath(p);
    ASSERT_EQ(back.loadRecord(0, 0, false), 0);
    EXPECT_FALSE(back.isIntel);
    expectSameRecord(back, be);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(std::memcmp(back.rawChannel(c), r.rawChannel(c), 10000), 0) << c;
}

TEST_F(AdConvFile, FlatChannelsCodeToAFewBytesAndLoad)
{
    AdConv r(7);
    r.exp_time = 1700000000;
    r.setChannelCount(2);
    r.setPointCount(100000);
    // Channel 0 is never written after this, so the test also relies on allocateData handing out
    // zeros.
    ASSERT_EQ(r.allocateData(), 0);
    std::fill(r.rawChannel(1), r.rawChannel(1) + r.points, std::int16_t(-7));
    r.setLoaded(true);
    const std::string p = path("flat.dta");
    ElOpFile(p).create();
    r.setFilePath(p);
    ASSERT_EQ(r.saveToDataFile(2), 0);
    // Raw samples would take 2 x 100000 x 2 = 400000 bytes. With 692 of the 800 bytes used by the
    // header, each flat channel has to shrink to a few dozen.
    EXPECT_LT(slurp(p).size(), 800u);
    AdConv back;
    back.setFilePath(p);
    ASSERT_EQ(back.loadRecord(0, 0, false), 0);
    EXPECT_EQ(back.points, 100000);
    EXPECT_EQ(back.rawChannel(0)[99999], 0);
    EXPECT_EQ(back.rawChannel(1)[12345], -7);
}

TEST_F(AdConvFile, LyingLengthsEndIn256)
{
    AdConv r(4);
    const std::string p = writeRecord(r);
    const auto good = slurp(p);
    const std::size_t firstLength = 692 + 14;
    struct Case {
        const char* what;
        void (*edit)(std::vector<std::uint8_t>&, std::size_t);
        int status;
    };
    // The edits are lambdas without captures, which is what lets them convert to the plain
    // function pointer in Case; an edit that needs other data must get it through the arguments.
    // The second argument is the offset of the first stream's length, with the coded words four
    // bytes after it.
    const Case cases[] = {
        {"stream length beyond the record", [](auto& b, std::size_t at) { kv::storeLE32(b.data() + at, 0x7FFFFFF0); }, 256},
        {"negative stream length", [](auto& b, std::size_t at) { kv::storeLE32(b.data() + at, 0xFFFFFFF0u); }, 256},
        {"points x channels far beyond the record",
         [](auto& b, std::size_t) {
             // The largest 32-bit count times 8 channels overflows 32-bit arithmetic, so the
             // comparison with the record's size has to be made in a wider type.
             kv::storeLE32(b.data() + 182, 0x7FFFFFFF);
             kv::storeLE16(b.data() + 204, 8);
         },
         260},  // the data file's reader answers an unusable header with 260
        {"order word not 1", [](auto& b, std::size_t) { kv::storeLE32(b.data() + 702, 2); }, 270},
        {"stream cut short", [](auto& b, std::size_t at) { kv::storeLE32(b.data() + at, 4); }, 270},
        {"code tree nested 65536 deep",
         [](auto& b, std::size_t at) { std::fill(b.begin() + std::ptrdiff_t(at) + 4, b.begin() + std::ptrdiff_t(at) + 4004, 0xFF); },
         270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = good;
        c.edit(bad, firstLength);
        spit(p, bad);
        AdConv back;
        back.setFilePath(p);
        EXPECT_EQ(back.loadRecord(0, 0, false), c.status);
        // A failed load must not leave half-decoded samples behind: the record reports no data and
        // its buffer is not marked valid.
        EXPECT_TRUE(back.hasNoData());
        EXPECT_FALSE(back.databuf_valid);
    }
}

// A record with a parameter trailer whose length words lie.
TEST_F(AdConvFile, LyingTrailersEndInAnErrorWithoutAWalkOrAnAllocation)
{
    AdConv r(4);
    const std::string p = writeRecord(r);
    const auto good = slurp(p);
    // Appends a trailer of the given blocks and its length, setting the trailer flag.
    auto withTrailer = [&](const std::vector<std::uint8_t>& blocks, std::uint64_t t) {
        // The old end word is cut off first, because the trailer belongs between the samples and
        // that word. Blocks come first and their 8-byte length after them, so a reader finds the
        // trailer from the end of the record. Both copies of the record length are then rewritten
        // to match.
        std::vector<std::uint8_t> b(good.begin(), good.end() - 4);
        b.insert(b.end(), blocks.begin(), blocks.end());
        kv::appendLE64(b, t);
        const std::uint32_t total = std::uint32_t(b.size() + 4);
        kv::storeLE32(b.data(), total);
        kv::storeLE16(b.data() + 8, 0x8000);
        kv::appendLE32(b, total);
        return b;
    };
    std::vector<std::uint8_t> negative;
    kv::appendLE32(negative, 0xFFFFFFF0u);  // L < 0
    kv::appendLE32(negative, 6003);
    kv::appendLE32(negative, 1);
    kv::appendLE32(negative, 0x7FFFFFF0);  // w far beyond the payload
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int status;
    };
    // In the second case the record is good.size() + 24 bytes long. Going back over the end word,
    // the trailer length and the claimed good.size() + 8 bytes lands on byte 4, inside the header,
    // so it is refused with 260. The third trailer has a correct length and fails later, in its
    // block, with 256.
    const Case cases[] = {
        {"trailer length beyond the record", withTrailer({}, 0x7FFFFFFFFFFFull), 260},
        {"trailer length of the whole file", withTrailer(std::vector<std::uint8_t>(16, 0), good.size() + 8), 260},
        {"negative block length, block 6003 count beyond its payload", withTrailer(negative, negative.size()), 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(p, c.bytes);
        AdConv back;
        back.setFilePath(p);
        EXPECT_EQ(back.loadRecord(0, 0, false), c.status);
        EXPECT_TRUE(back.hasNoData());
    }
}

// The 1024-byte header of earlier versions with its raw samples.
std::vector<std::uint8_t> oldRecord(const char* version, std::int16_t channels, std::int32_t points)
{
    std::vector<std::uint8_t> b(1024, 0);
    std::memcpy(b.data(), version, std::strlen(version));
    kv::storeLE16(b.data() + 10, 101);
    kv::storeLE32(b.data() + 12, std::uint32_t(1700000000 - ElOp::epoch1904()));
    kv::storeLE16(b.data() + 16, 2);  // ITC16
    float duration = 0.01f;
    std::uint32_t bits;
    // The float's bits are copied into an integer so that they can be stored little-endian without
    // converting the value.
    std::memcpy(&bits, &duration, 4);
    kv::storeLE32(b.data() + 18, bits);
    b[22] = 10;
    kv::storeLE32(b.data() + 28, std::uint32_t(points));
    kv::storeLE16(b.data() + 32, std::uint16_t(channels));
    // A range of -300 to 500. A version 1.0 record takes its display window from it: bottom -300
    // and span 500 - (-300) = 800. Version 1.1 uses the window stored at 644 and 648 instead.
    kv::storeLE16(b.data() + 50, std::uint16_t(-300));  // rangeLow 0
    kv::storeLE16(b.data() + 54, 500);                  // rangeHigh 0
    std::strcpy(reinterpret_cast<char*>(b.data() + 58), "old sweep");
    double from = 0.002, to = 0.008;
    std::memcpy(b.data() + 572, &from, 8);
    std::memcpy(b.data() + 580, &to, 8);
    // Enables channel 0 alone. The bytes for channel 1 stay zero, which is why the reader finds it
    // disabled.
    b[598] = 1;
    double scale = 0.25;
    std::memcpy(b.data() + 608, &scale, 8);
    kv::storeLE16(b.data() + 624, 7);
    std::strcpy(reinterpret_cast<char*>(b.data() + 628), "mV");
    kv::storeLE16(b.data() + 644, 4000);
    kv::storeLE16(b.data() + 648, std::uint16_t(-2000));
    // One ramp runs through all channels, stored one channel after the other. Sample 999 of
    // channel 1 is therefore word 1999 of a 1000-point record and holds 1999 x 3 = 5997.
    for (int i = 0; i < points * channels; ++i)
        kv::appendLE16(b, std::uint16_t(i * 3));
    // The size is taken before the word is appended, so the 4 counts the word itself: 1024 + 4000
    // + 4 = 5028 for two channels of 1000 points.
    kv::appendLE32(b, std::uint32_t(b.size() + 4));
    return b;
}

TEST_F(AdConvFile, OldFormatRecordsAreRead)
{
    const std::string p = path("old.dta");
    auto file = oldRecord("1.1", 2, 1000);
    auto second = oldRecord("1.0", 1, 1000);
    file.insert(file.end(), second.begin(), second.end());
    spit(p, file);
    AdConv r;
    r.setFilePath(p);
    ASSERT_EQ(r.loadRecord(0, 0, false), 0);
    EXPECT_TRUE(r.is_old_version);
    EXPECT_EQ(r.headersize, 1024);
    EXPECT_EQ(r.boardType, 2);
    EXPECT_EQ(r.divider, 10);
    EXPECT_EQ(r.points, 1000);
    EXPECT_EQ(r.channelCount, 2);
    EXPECT_EQ(r.mode, 101);
    EXPECT_EQ(r.exp_time, 1700000000);
    EXPECT_STREQ(r.comment, "old sweep");
    EXPECT_EQ(r.dataId().size(), 10u);  // made from the time
    EXPECT_DOUBLE_EQ(r.shownFrom, 0.002);
    EXPECT_EQ(r.channels[0].scale, 0.25);
    EXPECT_EQ(r.channels[0].offset, 7);
    EXPECT_STREQ(r.channels[0].unit, "mV");
    EXPECT_EQ(r.channels[0].displaySpan, 4000);
    EXPECT_EQ(r.channels[0].displayBottom, -2000);
    EXPECT_TRUE(r.channels[0].enabled);
    EXPECT_FALSE(r.channels[1].enabled);
    EXPECT_EQ(r.rawChannel(1)[999], std::int16_t(1999 * 3));
    // Before version 1.1: board 0, default units, the display window from the range.
    ASSERT_EQ(r.loadRecord(1, 1, false), 0);
    EXPECT_EQ(r.boardType, 0);
    EXPECT_EQ(r.channelCount, 1);
    EXPECT_DOUBLE_EQ(r.channels[0].scale, 4.8828125);
    EXPECT_EQ(r.channels[0].displayBottom, -300);
    EXPECT_EQ(r.channels[0].displaySpan, 800);
    EXPECT_EQ(r.rawChannel(0)[10], 30);
    // Stepping on from the last record answers 261, apart from the codes for damaged data, so a
    // walk can tell the end of the file from a failure.
    EXPECT_EQ(r.loadRecord(1, 1, false), 261);
    EXPECT_EQ(r.saveToDataFile(1), 256);  // never written back

    // Old headers whose counts lie: the record they describe must lie in the file.
    struct Case {
        const char* what;
        std::int16_t channels;
        std::int32_t points;
        int status;
    };
    // The bytes still hold 2 channels of 1000 points and only the counts are changed. Here 40
    // channels are refused, whereas the 692-byte header limits too large a count to 8.
    const Case cases[] = {
        {"points far beyond the file", 2, 0x7FFFFFFF, 260},
        {"negative points", 2, -5, 260},
        {"channels beyond eight", 40, 1000, 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = oldRecord("1.1", 2, 1000);
        kv::storeLE32(bad.data() + 28, std::uint32_t(c.points));
        kv::storeLE16(bad.data() + 32, std::uint16_t(c.channels));
        spit(p, bad);
        AdConv back;
        back.setFilePath(p);
        EXPECT_EQ(back.loadRecord(0, 0, false), c.status);
        EXPECT_TRUE(back.hasNoData());
    }
}

TEST_F(AdConvFile, AHeaderWithoutItsPointCountIsRepairedWithOneAlert)
{
    AdConv r(7);
    r.exp_time = 1700000000;
    r.setChannelCount(2);
    r.setDivider(100);
    r.setPointCount(1000);
    std::vector<std::uint8_t> rec(692, 0);
    r.packHeader(rec.data());
    kv::storeLE16(rec.data() + 4, 692);
    kv::storeLE32(rec.data() + 182, 0);  // no point count
    // The 4000 sample bytes are 1000 points x 2 channels x 2 bytes, and the duration left in the
    // header also describes 1000 points, so the lost count can be restored.
    rec.resize(692 + 4000, 0);
    kv::storeLE32(rec.data(), 692 + 4000 + 4);
    kv::storeLE16(rec.data() + 8, 0);
    kv::appendLE32(rec, 692 + 4000 + 4);
    const std::string p = path("zero.dta");
    spit(p, rec);
    auto& host = kv::HeadlessAlertHost::shared();
    host.clear();
    // The flag is static and outlives a record. It is cleared here so that an earlier alert in the
    // same process cannot suppress the one expected; the two loads that follow must then raise
    // exactly one between them.
    AdConv::oldHeaderRepairAlerted = false;
    for (int i = 0; i < 2; ++i) {
        AdConv back;
        back.setFilePath(p);
        ASSERT_EQ(back.loadRecord(0, 0, false), 0);
        EXPECT_EQ(back.points, 1000);
        EXPECT_EQ(std::trunc(back.duration / back.samplingInterval()), 1000);
        EXPECT_DOUBLE_EQ(back.shownTo, back.duration);
    }
    ASSERT_EQ(host.records().size(), 1u);
    EXPECT_EQ(host.records()[0].request.message,
              "The data header of this file is incorrect, which is corrected by 'save back header' option on.  "
              "Report the author about this message.");
}

// The test host for a window of the given nib.
const char* withTestHost(const char* nib)
{
    // Called from the initializer of ReleaseCounter's base class, so that the host, the directory
    // of test windows and the default controller are in place before windowT's constructor runs.
    // The name is handed through unchanged.
    kv::qt::testing::host();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/foundation/tests/data");
    wincNS::installAsDefaultController();
    return nib;
}

// A window that counts the releases of data it is told about.
class ReleaseCounter : public windowT {
public:
    ReleaseCounter() : windowT(withTestHost("TestDialog")) {}
    int seen = 0;
    int message(messageT* m) override
    {
        // Counts and then passes the message on, so the window goes on behaving as windowT does.
        if (m->code == ElOp::msgElementReleasedData)
            ++seen;
        return windowT::message(m);
    }
};

// A file's records loaded several at a time come in file order with the samples
// and fields the one-by-one walk gives, and a damaged record ends the load with
// its own status after the records before it.
TEST_F(AdConvFile, EveryRecordOfAFileLoadsInFileOrderSeveralAtATime)
{
    const std::string p = path("five.dta");
    ElOpFile(p).create();
    std::vector<std::uintmax_t> ends;  // the file's size after each record
    for (int k = 0; k < 5; ++k) {
        AdConv r(7);
        r.exp_time = 1700000000 + k;
        r.setChannelCount(2);
        // Each record has its own time, length and ramp slope, so records that come in the wrong
        // order or share a buffer cannot have equal summaries. The steepest ramp ends at 3399 x 5
        // = 16995 and still fits 16 bits.
        r.setPointCount(3000 + 100 * k);
        ASSERT_EQ(r.allocateData(), 0);
        for (int i = 0; i < r.points; ++i) {
            r.rawChannel(0)[i] = std::int16_t(i * (k + 1));
            r.rawChannel(1)[i] = std::int16_t((i * 7919 + k) % 4001 - 2000);
        }
        r.setLoaded(true);
        r.setFilePath(p);
        ASSERT_EQ(r.saveToDataFile(2), 0);
        ends.push_back(std::filesystem::file_size(p));
    }
    // What the one-by-one walk gives: each record's time, points and samples.
    auto summary = [](AdConv& r) {
        std::string s = std::to_string(r.exp_time) + "/" + std::to_string(r.points);
        for (int c = 0; c < r.channelCount; ++c) {
            std::uint64_t h = 1469598103934665603ull;
            for (int i = 0; i < r.points; ++i)
                h = (h ^ std::uint16_t(r.rawChannel(c)[i])) * 1099511628211ull;
            s += ":" + std::to_string(h);
        }
        return s;
    };
    auto walkOneByOne = [&](int& status) {
        std::vector<std::string> out;
        AdConv r;
        r.setFilePath(p);
        status = 0;
        // The beep status is the normal end of the file and leaves status at 0. Any other nonzero
        // status ends the walk and is kept, while the records read before it stay in the list.
        for (int st = r.loadRecord(0, 0, false); st != kStatusBeep; st = r.loadRecord(1, 1, false)) {
            if (st) {
                status = st;
                break;
            }
            out.push_back(summary(r));
        }
        return out;
    };
    auto loadAll = [&](int& status) {
        std::vector<std::string> out;
        status = AdConv::loadEveryRecord(p, [&](int index, AdConv& r) {
            // The index must equal the number of records already received, which rules out gaps,
            // repeats and a wrong order even when a later record is decoded first.
            EXPECT_EQ(index, int(out.size()));
            out.push_back(summary(r));
        });
        return out;
    };
    int walked = -1, loaded = -1;
    const auto expected = walkOneByOne(walked);
    ASSERT_EQ(walked, 0);
    ASSERT_EQ(expected.size(), 5u);
    // The loader's records are shown by no window: their releases, several on
    // workers while this thread waits for them, are told to no window.
    ReleaseCounter windows;
    windows.seen = 0;
    EXPECT_EQ(loadAll(loaded), expected);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(windows.seen, 0);
    // The counter has to be shown to work: an ordinary record's release reaches the window once,
    // so the zero above does not come from a window that hears nothing.
    AdConv shown;
    shown.releaseData();
    EXPECT_EQ(windows.seen, 1);

    // The file cut inside its third record: the two before it, then the failure.
    std::filesystem::resize_file(p, (ends[1] + ends[2]) / 2);
    const auto shorter = walkOneByOne(walked);
    ASSERT_EQ(shorter.size(), 2u);
    ASSERT_NE(walked, 0);
    EXPECT_EQ(loadAll(loaded), shorter);
    EXPECT_EQ(loaded, walked);
}

// Each record has the excluded intervals of its own parameter file: a record
// saved without any has none, whether the records are stepped through one by
// one or loaded all at once, and not those of the record read before it.
TEST_F(AdConvFile, EachRecordHasOnlyItsOwnExcludedIntervals)
{
    using Intervals = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Records without intervals follow records that have some, so intervals left over from the
    // previous record would appear in the second and fourth places.
    const Intervals saved[] = {{{10, 20}}, {}, {{5, 6}, {100, 200}}, {}};
    const std::string p = path("masked.dta");
    ElOpFile(p).create();
    for (std::size_t k = 0; k < std::size(saved); ++k) {
        AdConv r(7);
        r.exp_time = 1700000000 + std::int32_t(k);
        r.dataIdString(("CELL01000" + std::to_string(k + 1)).c_str(), false);
        r.setChannelCount(1);
        r.setPointCount(1000);
        ASSERT_EQ(r.allocateData(), 0);
        for (int i = 0; i < r.points; ++i)
            r.rawChannel(0)[i] = std::int16_t(i);
        r.setLoaded(true);
        r.excludedIntervals = saved[k];
        r.setFilePath(p);
        ASSERT_EQ(r.saveToDataFile(2), 0);
    }
    AdConv r;
    r.setFilePath(p);
    std::vector<Intervals> stepped, headers;
    // One record object is reused for the whole walk, and again for the walk with readFromDataFile
    // below; a fresh object for each record could not show leftovers.
    for (int st = r.loadRecord(0, 0, false); st == 0; st = r.loadRecord(1, 1, false))
        stepped.push_back(r.excludedIntervals);
    for (int st = r.readFromDataFile(0, 0, false); st == 0; st = r.readFromDataFile(1, 1, false))
        headers.push_back(r.excludedIntervals);
    std::vector<Intervals> loaded;
    ASSERT_EQ(AdConv::loadEveryRecord(p, [&](int, AdConv& one) { loaded.push_back(one.excludedIntervals); }), 0);
    const std::vector<Intervals> expected(std::begin(saved), std::end(saved));
    EXPECT_EQ(stepped, expected);
    EXPECT_EQ(headers, expected);
    EXPECT_EQ(loaded, expected);
}

TEST(AdConvBlock, ChannelRecordsFlattenAsUnitBlocks)
{
    AdConv r(4);
    fillRecord(r);
    std::vector<std::uint8_t> flat;
    ASSERT_EQ(adUnitFlatten(r.channels[6], flat), 0);
    ASSERT_EQ(flat.size(), 58u);
    AdConv back;
    // The first 8 of the 58 bytes are the block's own head, and the reader takes only the 50 bytes
    // of payload after it.
    ASSERT_EQ(adUnitUnflatten(back.channels[6], flat.data() + 8, flat.size() - 8), 0);
    const AdConv::Channel &a = r.channels[6], &b = back.channels[6];
    EXPECT_EQ(b.scale, a.scale);
    EXPECT_EQ(b.offset, a.offset);
    EXPECT_STREQ(b.unit, a.unit);
    EXPECT_EQ(b.minCount, a.minCount);
    EXPECT_EQ(b.maxCount, a.maxCount);
    EXPECT_EQ(b.displayMode, 1);
    EXPECT_EQ(b.rangeLow, a.rangeLow);
    EXPECT_EQ(b.rangeHigh, a.rangeHigh);
    EXPECT_EQ(b.displaySpan, a.displaySpan);
    EXPECT_EQ(b.displayBottom, a.displayBottom);
    EXPECT_EQ(b.enabled, a.enabled);
    // The owner and the index belong to the receiving record and are not taken from the block; a
    // copied owner would point into another record.
    EXPECT_EQ(b.owner, &back);
    EXPECT_EQ(b.index, 6);
}

TEST(AdConvBlock, ExcludedIntervalBlockIsBounded)
{
    // Builds a block of number 6003. Its length word counts what follows the first two words, 8 +
    // 16 x pairs, while w separately claims the bytes of interval data and may disagree with it.
    auto block = [](std::int32_t w, std::size_t pairs) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        kv::appendLE32(*bytes, std::uint32_t(8 + 16 * pairs));
        kv::appendLE32(*bytes, 6003);
        kv::appendLE32(*bytes, 1);
        kv::appendLE32(*bytes, std::uint32_t(w));
        for (std::size_t i = 0; i < pairs; ++i) {
            kv::appendLE64(*bytes, 100 * i);
            kv::appendLE64(*bytes, 100 * i + 50);
        }
        ElOp::ParamList list;
        ElOp::parseExternalParamBlocks(list, bytes, nullptr, false);
        return list;
    };
    struct Case {
        std::int32_t w;
        std::size_t pairs;
        int status;
        std::size_t count;
    };
    // Two pairs need w = 32. A w of 8 holds no whole pair and clears the list with status 0. 48
    // claims three pairs where two exist, and it is refused like the huge and the negative value,
    // leaving the one interval set beforehand.
    const Case cases[] = {{32, 2, 0, 2}, {8, 0, 0, 0}, {48, 2, 256, 1}, {0x7FFFFFF0, 1, 256, 1}, {-16, 1, 256, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        AdConv r;
        r.excludedIntervals = {{1, 2}};
        auto list = block(c.w, c.pairs);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(r.applyParamBlock(list[0], false), c.status);
        EXPECT_EQ(r.excludedIntervals.size(), c.count);
    }
}

TEST(AdConvSettings, SettingsOnlyCopyKeepsIdentityTimingAndScales)
{
    AdConv src(4);
    fillRecord(src);
    AdConv dst(4);
    std::strcpy(dst.data_id, "OWN0000001");
    dst.exp_time = 1600000000;
    // Fewer channels than the source's 8, to show that the count stays while the display settings
    // are still copied for channel 2, which lies beyond it.
    dst.setChannelCount(2);
    src.excludedIntervals = {{3, 4}};
    // With true only the settings are taken: comment, shown range, display values and excluded
    // intervals. The id, time, channel count, scale and unit stay the receiver's own, so its
    // samples keep their meaning; channel 0 keeps 0.3125 and mV instead of the source's 0.5 and
    // pA0.
    ASSERT_EQ(dst.copySettingsFrom(src, true), 0);
    EXPECT_EQ(dst.dataId(), "OWN0000001");
    EXPECT_EQ(dst.exp_time, 1600000000);
    EXPECT_STREQ(dst.comment, src.comment);
    EXPECT_EQ(dst.shownFrom, src.shownFrom);
    EXPECT_EQ(dst.channelCount, 2);
    EXPECT_EQ(dst.channels[2].rangeLow, src.channels[2].rangeLow);
    EXPECT_EQ(dst.channels[2].displayBottom, src.channels[2].displayBottom);
    EXPECT_EQ(dst.channels[0].displayMode, 0);
    EXPECT_DOUBLE_EQ(dst.channels[0].scale, 0.3125);
    EXPECT_STREQ(dst.channels[0].unit, "mV");
    EXPECT_EQ(dst.excludedIntervals, src.excludedIntervals);
}

}  // namespace
