/*
 * Checks the formula parser in two stages: parseExpression compiles a text and returns a status,
 * and evaluate then runs the compiled text on an array of variable values. A status of 0 is
 * success. Rejected texts give 264 at compilation, while evaluation has its own codes, such as 265
 * for a division by zero. One parser object can compile several texts in turn, and evaluate works
 * on the latest of them.
 */
#include "image/lut/LutFormulaParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// evalStatus and value count only where compileStatus is 0; the rows of rejected texts fill them
// with zeros.
struct Case {
    const char* text;
    double x;
    int compileStatus;
    int evalStatus;
    double value;  // NaN: expect NaN
};

// The rows pin grouping as well as results: 2^3^2 is (2^3)^2 = 64, not 2^9 = 512, and 1 ? 2 : 0 ?
// 4 : 5 is (1 ? 2 : 0) ? 4 : 5, which tests 2 and gives 4. Spaces inside a number drop out, so 2 *
// 1 5 is 2 * 15 = 30.
TEST(LutFormulaParser, TableOfCases)
{
    // Serves as an expected result and also as an input: a NaN x is unequal to itself, yet counts
    // as true in a condition.
    const double nan = std::nan("");
    const Case cases[] = {
        {"1+2*3^2", 0, 0, 0, 19},
        {"2^3^2", 0, 0, 0, 64},
        {"7%3", 0, 0, 0, 1},
        {"-7%3", 0, 0, 0, -1},
        {"x>1 ? 2 : 3", 5, 0, 0, 2},
        {"x>1 ? 2 : 3", 0, 0, 0, 3},
        {"1 ? 2 : 0 ? 4 : 5", 0, 0, 0, 4},
        {"1 > = 0", 0, 0, 0, 1},
        {"1 < = 0", 0, 0, 0, 0},
        {"1 = 1", 0, 264, 0, 0},
        {"1 =< 1", 0, 264, 0, 0},
        {"1 => 1", 0, 264, 0, 0},
        {"1 == 1", 0, 0, 0, 1},
        {"2x", 3, 0, 0, 6},
        {"X", 4, 0, 0, 4},
        {"SIN(0)", 0, 0, 0, 0},
        {"s i n(0)", 0, 0, 0, 0},
        {"p q", 0, 264, 0, 0},
        {"2 pi", 0, 0, 0, 2 * 3.141592653589793},
        {"2pi", 0, 0, 0, 2 * 3.141592653589793},
        {"3sin(x)", 0, 0, 0, 0},
        {"-x", 1, 264, 0, 0},
        {"-(x)", 1, 264, 0, 0},
        {"-sin(x)", 1, 264, 0, 0},
        {"+x", 1, 264, 0, 0},
        {"0-x", 2, 0, 0, -2},
        {"-1x", 2, 0, 0, -2},
        {" x", 1, 264, 0, 0},
        {" 1", 0, 264, 0, 0},
        {"\t.5", 0, 264, 0, 0},
        {"- 1", 0, 0, 0, -1},
        {"2 * 1 5", 0, 0, 0, 30},
        {"x  )", 7, 0, 0, 7},
        {"x2", 7, 0, 0, 7},
        {"2(3)", 0, 0, 0, 2},
        {"2*-3", 0, 0, 0, -6},
        {"1 000", 0, 0, 0, 1000},
        {".5+1.25", 0, 0, 0, 1.75},
        {"1/0", 0, 0, 265, 0},
        {"ln(0)", 0, 0, 267, 0},
        {"log(-1)", 0, 0, 267, 0},
        {"log(100)", 0, 0, 0, 2},
        {"sqrt(-1)", 0, 0, 0, nan},
        {"sqr(16)", 0, 0, 0, 4},
        {"exp(0)+cos(0)+tan(0)", 0, 0, 0, 2},
        {"fmod(7, 3)", 0, 0, 0, 1},
        {"fmod(7)", 0, 264, 0, 0},
        {"fmod(7,3,1)", 0, 264, 0, 0},
        {"sin(1,2)", 0, 264, 0, 0},
        {"foo(1)", 0, 264, 0, 0},
        {"foo", 0, 264, 0, 0},
        {"y", 0, 264, 0, 0},
        {"", 0, 264, 0, 0},
        {"(1+2", 0, 264, 0, 0},
        {"1 ? 2", 0, 264, 0, 0},
        {"x>0 ? log(x) : 0", 0, 0, 267, 0},
        {"(1<2)+(2<=2)+(3>=4)+(nan==1)", 0, 264, 0, 0},
        {"(1<2)+(2<=2)+(3>=4)", 0, 0, 0, 2},
        {"x == x", nan, 0, 0, 0},
        {"x ? 1 : 2", nan, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LutFormulaParser p("x");
        ASSERT_EQ(p.parseExpression(c.text), c.compileStatus);
        if (c.compileStatus != 0)
            continue;
        // No row expects this value, so a write by a failing evaluate shows up.
        double r = -12345;
        double x = c.x;
        ASSERT_EQ(p.evaluate(&r, &x), c.evalStatus);
        if (c.evalStatus != 0) {
            EXPECT_EQ(r, -12345);  // left unchanged on an error
        } else if (std::isnan(c.value)) {
            // NaN is unequal even to itself, so an equality check could not pass here.
            EXPECT_TRUE(std::isnan(r));
        } else {
            EXPECT_DOUBLE_EQ(r, c.value);
        }
    }
}

TEST(LutFormulaParser, VariablesInOrderAndLookups)
{
    LutFormulaParser p("pq");
    ASSERT_EQ(p.parseExpression("p - q"), 0);
    double v[2] = {10, 4};
    double r = 0;
    ASSERT_EQ(p.evaluate(&r, v), 0);
    EXPECT_EQ(r, 6);

    double table[3] = {1.5, 2.5, 3.5};
    vecT<double> source(table, 3);
    // The entry's index is the letter's place in the constructor's text: 1 serves c, and n has no
    // table.
    const arrayBaseT<double>* sources[20] = {};
    sources[1] = &source;
    LutFormulaParser s("nc");
    ASSERT_EQ(s.parseExpression("c(n) + c(n+10) + n(0)"), 0);
    // 2.9 tells truncation from rounding: index 2 reads the last entry, 3.5, while 3 would lie
    // past the end and make the whole sum 0.
    double nv[2] = {2.9, 0};
    ASSERT_EQ(s.evaluate(&r, nv, sources), 0);
    EXPECT_EQ(r, 3.5);  // index truncated to 2; out of range and absent sources give 0
    ASSERT_EQ(s.evaluate(&r, nv, nullptr), 0);
    EXPECT_EQ(r, 0);
}

TEST(LutFormulaParser, RandomIsDrawnOncePerCompilation)
{
    LutFormulaParser p;
    EXPECT_FALSE(p.usesRandom);
    ASSERT_EQ(p.parseExpression("rand( )"), 0);
    EXPECT_TRUE(p.usesRandom);
    // -1 lies outside 0 to 1, so the range check on a fails if evaluate writes nothing.
    double a = -1, b = -1;
    ASSERT_EQ(p.evaluate(&a, nullptr), 0);
    ASSERT_EQ(p.evaluate(&b, nullptr), 0);
    EXPECT_EQ(a, b);
    EXPECT_GE(a, 0);
    EXPECT_LE(a, 1);
    ASSERT_EQ(p.parseExpression("1"), 0);
    EXPECT_TRUE(p.usesRandom);  // compiling another text keeps the flag
    EXPECT_EQ(p.parseExpression("rand(1)"), 264);
}

TEST(LutFormulaParser, StackOfHundredValuesIsFull)
{
    // nested(3) gives 1+(1+(1)). Each 1 waits as a left operand until the bracket after it is
    // done, so as many values are held at once as there are ones.
    auto nested = [](int ones) {
        std::string t;
        for (int i = 1; i < ones; ++i)
            t += "1+(";
        t += "1";
        t += std::string(ones - 1, ')');
        return t;
    };
    LutFormulaParser p;
    double r = 0;
    ASSERT_EQ(p.parseExpression(nested(99).c_str()), 0);
    ASSERT_EQ(p.evaluate(&r, nullptr), 0);
    EXPECT_EQ(r, 99);
    // The text with 100 ones still compiles; the limit is reported only by evaluate.
    ASSERT_EQ(p.parseExpression(nested(100).c_str()), 0);
    EXPECT_EQ(p.evaluate(&r, nullptr), 259);
}

TEST(LutFormulaParser, OverlongNamesAndDeepNestingAreRejected)
{
    LutFormulaParser p("x");
    std::string name(255, 'a');
    EXPECT_EQ(p.parseExpression((name + "(1)").c_str()), 264);  // unknown, but read whole
    std::string longer(300, 'b');
    EXPECT_EQ(p.parseExpression((longer + "(1)").c_str()), 264);
    // The missing closing brackets already make this text invalid, so the point is that the parser
    // returns a status at all on 100000 open levels.
    std::string deep(100000, '(');
    EXPECT_EQ(p.parseExpression(deep.c_str()), 264);
    // A limit on depth has to leave room for these 500 levels.
    std::string ok = std::string(500, '(') + "x" + std::string(500, ')');
    EXPECT_EQ(p.parseExpression(ok.c_str()), 0);
}

}  // namespace
