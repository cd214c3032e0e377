// The stimulus waveform language, checked sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/StimulatorWaveContext.h"
#include "ad/AdConv.h"
#include "platform/testing/kdtest.h"

namespace {

// Evaluates waveform texts into 16-bit samples and compares them with tables worked out in the
// tests. run() fills a buffer with -999, hands it to evalChannel and returns the status together
// with the samples, so a test sees both the error code and how far writing got. Contexts carry the
// x, y and z parameter texts and the random flag; a test passes in its own when it needs to look
// at those afterwards. Durations in the texts are milliseconds, and at the default T one
// millisecond is 10 samples.
struct Wave {
    int status = 0;
    std::vector<std::int16_t> samples;
};

// T = 10000 (samples 0.1 ms apart) and a scale of 1000 unless told otherwise.
Wave run(const std::string& text, int points = 4000, double scale = 1000, std::int32_t T = 10000,
        StimulatorWaveContext* context = nullptr, int c = 0)
{
    // These texts make x = 0.01, y = 0.12 and z = 0, the values behind the expected numbers
    // wherever no context is passed in.
    StimulatorWaveContext own("0.01", "0.12", "0");
    StimulatorWaveContext& ctx = context ? *context : own;
    Wave r;
    // No text in these tests produces -999, so a sample that still holds it was not written.
    r.samples.assign(points, std::int16_t(-999));
    r.status = ctx.evalChannel(text.c_str(), r.samples.data(), points, T, scale, c);
    return r;
}

// Appends count copies of v.
void push(std::vector<std::int16_t>& v, int count, int value) { v.insert(v.end(), count, std::int16_t(value)); }

}  // namespace

TEST(StimulatorWaveContext, TheDefaultTextsGiveTheirSampleTables)
{
    const int points = 4000;
    {
        // 30 ms are 300 samples and 120 ms are 1200. m counts from the start of its own segment,
        // so .1m is 0.01 x k at sample k. Values are cut, not rounded: 500 x sin(0.01) = 4.99
        // gives 4 and 500 x sin(0.02) = 9.99 gives 9.
        Wave r = run("0,30;.5*sin(.1m),120;0", points);
        ASSERT_EQ(r.status, 0);
        std::vector<std::int16_t> want;
        push(want, 300, 0);
        for (int k = 0; k < 1200; ++k)
            want.push_back(std::int16_t(500 * std::sin(0.01 * k)));
        push(want, points - 1500, 0);
        EXPECT_EQ(r.samples, want);
        EXPECT_EQ(r.samples[301], 4);
        EXPECT_EQ(r.samples[302], 9);
    }
    {
        // In the inner group n runs from 0 to 4, so with k = n + 1 each pulse is 0.12 x k x 1000 =
        // 120k high and 2k ms, or 20k samples, long, followed by an equal pause. One train takes 2
        // x 20 x 15 = 600 samples, and three trains after the first 100 samples end at 1900.
        Wave r = run("0,10;[[y*(n+1),2*(n+1);0,2*(n+1)],5],3", points);
        ASSERT_EQ(r.status, 0);
        std::vector<std::int16_t> want;
        push(want, 100, 0);
        for (int train = 0; train < 3; ++train)
            for (int k = 1; k <= 5; ++k) {
                push(want, 20 * k, 120 * k);
                push(want, 20 * k, 0);
            }
        push(want, points - int(want.size()), 0);
        for (int k = 0; k < points; ++k)
            ASSERT_EQ(r.samples[k], want[k]) << k;
    }
    {
        // The ramp climbs from -2 towards 1 within 60 ms. Its second sample is 0.1 / 20 - 2 =
        // -1.995, and its last, at 59.9 ms, is 0.995.
        Wave r = run("0,20;m/20 - 2,60;0", points);
        ASSERT_EQ(r.status, 0);
        std::vector<std::int16_t> want;
        push(want, 200, 0);
        // m is the sample time in µs x 0.001, so the ramp carries its rounding:
        // at k = 28, (2.8000000000000003 / 20 - 2) x 1000 truncates to -1859.
        for (int k = 0; k < 600; ++k)
            want.push_back(std::int16_t((k * 100 * 0.001 / 20 - 2) * 1000));
        push(want, points - 800, 0);
        for (int k = 0; k < points; ++k)
            ASSERT_EQ(r.samples[k], want[k]) << k;
        EXPECT_EQ(r.samples[200], -2000);
        EXPECT_EQ(r.samples[201], -1995);
        EXPECT_EQ(r.samples[799], 995);
    }
}

TEST(StimulatorWaveContext, LevelsAndStatuses)
{
    struct Case {
        const char* text;
        int status;
        int first;     // sample 0
        int at;        // a further sample index
        int atValue;   // and its value
        double scale = 1000;
    };
    // Among the rows: 264 marks text that does not parse or a negative duration, 265 a division by
    // zero and 267 a logarithm outside its domain. 40 x 1000 exceeds 16 bits and stops at 32767;
    // the lower limit is -32767, which also stands for the undefined root. In "[n,1;0,1],3" each
    // pass takes 20 samples, so sample 20 opens the pass with n = 1. x(0) is 0.01, which gives 10,
    // while the reads outside the list add 0.
    const Case cases[] = {
        {"2^3^2,1", 0, 64, 9, 64, 1},                 // ^ groups from the left
        {"1 ? 2 : 0 ? 5 : 7,1", 0, 5, 0, 5, 1},        // (1 ? 2 : 0) ? 5 : 7
        {"1 - -2,1", 0, 3, 0, 3, 1},
        {"-x,1", 264, -999, 0, -999},               // a sign only before a number
        {"-(1),1", 264, -999, 0, -999},
        {"1e3,1", 264, -999, 0, -999},              // no exponent form
        {"m > 0 ? ln(m) : 0", 267, -999, 0, -999},  // both branches evaluated
        {"1/(m-m),1", 265, -999, 0, -999},
        {"1 = 1,1", 264, -999, 0, -999},
        {"sqrt(-1),1", 0, -32767, 9, -32767},
        {"40,1", 0, 32767, 0, 32767},
        {"-40,1", 0, -32767, 0, -32767},
        {"5,0", 0, 0, 0, 0, 1},                        // writes nothing: held level 0 fills
        {"5,-1", 264, -999, 0, -999},
        {"5,10", 0, 5, 3999, 5, 1},                    // held to the end
        {"5,10;0", 0, 5, 100, 0, 1},
        {"0;5,10", 0, 5, 99, 5, 1},
        {"6.28", 0, 6280, 3999, 6280},              // a bare constant only sets the held level
        {"2pi;5,10", 0, 6283, 3999, 6283},          // a formula: fills the buffer
        {"[n,1;0,1],3", 0, 0, 20, 1000},
        {"[n,1;0,1],3 , 9", 0, 0, 40, 2000},        // the text after the count is ignored
        {"5,1,0", 0, 5000, 10, 5000},
        {"[1,1", 264, 1000, 9, 1000},               // samples written stay
        {"x(0)+x(5)+x(-1),1", 0, 10, 0, 10},        // outside the list: 0
        {"s(1)+m(2)+n(3)+c(4)+.001,1", 0, 1, 0, 1},
        {"  SIN (pi/2),1", 0, 1000, 0, 1000},
        {"", 264, -999, 0, -999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A row without a scale of its own uses 1000; the rows with scale 1 show the plain value
        // of the expression.
        Wave r = run(c.text, 4000, c.scale);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.samples[0], c.first);
        EXPECT_EQ(r.samples[c.at], c.atValue);
    }
    // The digit-by-digit reading shows: 0.29 x 100 is 29.000000000000004.
    EXPECT_EQ(run("0.29,1", 10, 100).samples[0], 29);
}

TEST(StimulatorWaveContext, RepetitionsCountTheInnermostPass)
{
    // [0,1;n,1,3],2: the first pass writes 0, 0, 1, 2; the second 0, 1, 1, 2.
    Wave r = run("[0,1;n,1,3],2", 100);
    ASSERT_EQ(r.status, 0);
    std::vector<std::int16_t> want;
    // The inner segment's first pass still sees the n of the enclosing group, 0 and then 1; its
    // later passes see their own 1 and 2. That is why only the second value differs between the
    // two halves.
    for (int level : {0, 0, 1, 2, 0, 1, 1, 2})
        push(want, 10, level * 1000);
    // The text ends after 80 samples, and the last level is held over the remaining 20.
    push(want, 20, 2000);
    EXPECT_EQ(r.samples, want);

    // Counts of 0, 1 and -3 evaluate once.
    for (const char* t : {"1,1,0;0", "1,1,1;0", "1,1,-3;0"}) {
        Wave once = run(t, 40);
        // One pass of 1 ms covers samples 0 to 9, so sample 10 already belongs to the closing 0. A
        // second pass would put 1000 there.
        EXPECT_EQ(once.samples[9], 1000) << t;
        EXPECT_EQ(once.samples[10], 0) << t;
    }
}

TEST(StimulatorWaveContext, RepeatsEndAtAFullBufferOrAPassThatWritesNothing)
{
    // Without an end these counts would run for hours.
    EXPECT_EQ(run("1,0.1,1e9", 50).status, 264);  // no exponent form: the count fails
    // Each pass writes a single sample, so the buffer of 50 is full after 50 passes and the rest
    // of the count must be dropped.
    Wave full = run("1,0.1,1000000000", 50);
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.samples[49], 1000);
    // The group holds only bare constants, which set the held level and write nothing. A pass like
    // that would repeat without effect, so the loop is left and the text goes on with 3,1.
    Wave nothing = run("[0;1],2000000000;3,1", 50);
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.samples[0], 3000);
    // Passes that differ by n keep going after one that writes nothing.
    Wave byPass = run("[5,(n-1)*(n-1)],3;0", 40);
    // The durations for n = 0, 1 and 2 are 1, 0 and 1 ms. Leaving at the empty middle pass would
    // lose the third one: 10 + 0 + 10 samples put the end of the level at sample 19.
    EXPECT_EQ(byPass.status, 0);
    EXPECT_EQ(byPass.samples[19], 5000);
    EXPECT_EQ(byPass.samples[20], 0);
}

TEST(StimulatorWaveContext, GroupsNestToABoundedDepth)
{
    // Wraps a valid segment in the given number of bracket pairs, so a failure can come only from
    // the depth.
    auto nested = [](int depth) {
        return std::string(std::size_t(depth), '[') + "1,1" + std::string(std::size_t(depth), ']');
    };
    // The limit itself is still accepted and one level more is refused, which pins the comparison
    // exactly.
    EXPECT_EQ(run(nested(StimulatorWaveContext::maxGroupDepth), 20).status, 0);
    EXPECT_EQ(run(nested(StimulatorWaveContext::maxGroupDepth + 1), 20).status, 264);
    EXPECT_EQ(run(std::string(100000, '['), 20).status, 264);  // no stack exhaustion
}

TEST(StimulatorWaveContext, RandomLevelsAreDrawnPerPassAndFlagged)
{
    StimulatorWaveContext ctx("0.01", "0.12", "0");
    // Ten passes of 5 ms fill the 500 samples in blocks of 50. One draw per pass means that the
    // first samples of neighbouring blocks should differ.
    Wave r = run("rand(),5,10", 500, 30000, 10000, &ctx);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(ctx.randomUsed);
    int distinct = 0;
    for (int k = 1; k < 10; ++k)
        distinct += r.samples[50 * k] != r.samples[50 * (k - 1)];
    // There are 9 comparisons; the limit of 8 allows two neighbouring draws to coincide once.
    EXPECT_GE(distinct, 8);
    StimulatorWaveContext plain("0.01", "0.12", "0");
    run("5,10", 10, 1000, 10000, &plain);
    EXPECT_FALSE(plain.randomUsed);
}

TEST(StimulatorWaveContext, ParameterTextsAreRunsOfExpressions)
{
    struct Case {
        const char* text;
        int status;
        std::vector<double> values;
    };
    // Blanks between digits are skipped, so "1 2" is twelve. A value ends where the expression
    // cannot go on, which lets the brackets start new ones, while "-2" continues the first as a
    // subtraction. A comma stops the reading with 264 but keeps the values found so far. A leading
    // blank fails here although channel texts accept it.
    const Case cases[] = {
        {"1 2", 0, {12}},
        {"1 (2) (3)", 0, {1, 2, 3}},
        {"1,2", 264, {1}},
        {"1 -2", 0, {-1}},
        {"", 0, {}},
        {" 1", 264, {}},
    };
    for (const Case& c : cases) {
        // The texts are evaluated in the order x, y, z, so y may use x.
        StimulatorWaveContext ctx(c.text, "x*2", "y(0)+n+c");
        EXPECT_EQ(ctx.paramStatus[0], c.status) << c.text;
        EXPECT_EQ(ctx.lists[0], c.values) << c.text;
        // The plain variable is the first value of its list, or 0 when the list is empty.
        const double x = c.values.empty() ? 0 : c.values[0];
        EXPECT_EQ(ctx.vars[0], x);
        EXPECT_EQ(ctx.vars[1], 2 * x);  // the y text sees x
        EXPECT_EQ(ctx.vars[2], 0);      // lists read as 0 inside the texts
    }
    StimulatorWaveContext ctx("1 (2) (3)", "", "");
    Wave r = run("x(2)+x,1", 10, 1000, 10000, &ctx);
    // x(2) is the third value, 3, and x alone the first, 1; their sum of 4 is scaled to 4000. Once
    // the context is built, the channel texts can read the lists.
    EXPECT_EQ(r.samples[0], 4000);
}

TEST(StimulatorWaveContext, PulseListFilesGiveShortPulses)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("pulses.txt");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before run() opens it.
    std::ofstream(path) << "10 20\n\t20\n";
    Wave r = run("\"" + path + "\"", 1000, 5000);
    ASSERT_EQ(r.status, 0);
    std::vector<std::int16_t> want(1000, 0);
    // The numbers are distances from the pulse before: 10, 10 + 20 = 30 and 30 + 20 = 50 ms. Each
    // pulse is two samples wide and as high as the scale.
    for (int at : {100, 300, 500})
        want[at] = want[at + 1] = 5000;
    EXPECT_EQ(r.samples, want);

    std::ofstream(dir.path("bad.txt")) << "10 x";
    // A word that is no number, a file that does not exist and a missing closing quote all end
    // with 256, apart from the 264 of a syntax error.
    EXPECT_EQ(run("\"" + dir.path("bad.txt") + "\"", 1000).status, 256);
    EXPECT_EQ(run("\"" + dir.path("none.txt")+"\"", 100).status, 256);
    EXPECT_EQ(run("\"" + path, 100).status, 256);
    // After a negative pulse time the next number is again from the start.
    std::ofstream(dir.path("neg.txt")) << "-5 2 3";
    Wave neg = run("\"" + dir.path("neg.txt") + "\"", 100, 1);
    // Had the times been added up from -5, the next pulses would fall at -3 and 0 ms. Instead they
    // come at 2 and 2 + 3 = 5 ms, samples 20 and 50.
    EXPECT_EQ(neg.samples[0], 0);
    EXPECT_EQ(neg.samples[20], 1);
    EXPECT_EQ(neg.samples[50], 1);
    EXPECT_EQ(neg.samples[52], 0);
}

TEST(StimulatorWaveContext, RecordReferencesPlayAChannelOfARecord)
{
    auto source = std::make_shared<AdConv>(7);
    source->setChannelCount(2);
    source->divider = 1;
    source->setPointCount(10);
    ASSERT_EQ(source->allocateData(), 0);
    const double delta = source->samplingInterval();
    ASSERT_GT(delta, 0);
    // The two channels hold different ranges, so reading the wrong one is noticed.
    for (int i = 0; i < source->points; ++i) {
        source->rawChannel(0)[i] = std::int16_t(i);
        source->rawChannel(1)[i] = std::int16_t(100 + i);
    }
    source->channels[1].offset = 100;
    source->channels[1].scale = 0.5;
    std::vector<std::pair<std::string, bool>> asked;
    auto lookup = [&](const std::string& name, bool igor) -> std::shared_ptr<AdConv> {
        asked.emplace_back(name, igor);
        // "w" is found only when the igor flag is set, so the second block below also proves that
        // the flag reaches the lookup.
        return name == "rec1" || (igor && name == "w") ? source : nullptr;
    };
    // T chosen so that a sample lies exactly one source interval apart.
    const std::int32_t T = std::int32_t(std::lround(delta * 1e8));
    {
        StimulatorWaveContext ctx("", "", "", lookup);
        std::vector<std::int16_t> out(12, -1);
        // Blanks inside the name are dropped, so "rec 1" looks up rec1. Channel 2 counts from 1
        // and means rawChannel(1). The first number after it is the factor and the second is added
        // before multiplying: at k = 3 the value is (1.5 + 1) x 2 x 10 = 50.
        ASSERT_EQ(ctx.evalChannel("{ rec 1 : 2 ,2,1}", out.data(), 12, T, 10, 0), 0);
        // ((raw - 100) x 0.5 + 1) x 2, then x 10; 0 past the source's end
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(out[k], std::int16_t((k * 0.5 + 1) * 2 * 10)) << k;
        EXPECT_EQ(out[10], 0);
    }
    {
        StimulatorWaveContext ctx("", "", "", lookup);
        std::vector<std::int16_t> out(4, -1);
        const std::string text = "{igor:w,1,0," + std::to_string(2.5 * delta) + ",0.5},0.1";
        ASSERT_EQ(ctx.evalChannel(text.c_str(), out.data(), 4, T, 1, 0), 0);
        // Reading starts within the source's interval 2 and moves half an interval per output
        // sample, so it takes two samples to get from 2 to 3.
        EXPECT_EQ(out[0], 2);
        EXPECT_EQ(out[2], 3);  // half speed
        EXPECT_EQ(asked.back(), std::make_pair(std::string("w"), true));
    }
    // These include an unknown name, a channel 3 of a record with only two and a missing closing
    // brace. The context reports them all as 264, like any other text it cannot use.
    for (const char* bad : {"{nothere,1}", "{rec1:3}", "{rec1, 2}", "{rec1,2", "{abcdefghijk}"}) {
        StimulatorWaveContext ctx("", "", "", lookup);
        std::vector<std::int16_t> out(4, -1);
        EXPECT_EQ(ctx.evalChannel(bad, out.data(), 4, T, 1, 0), 264) << bad;
    }
}
