// The Igor Pro waves and commands, checked through a recording channel, and the
// R transfers, checked against the real R when it is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "bridges/Rscript.h"
#include "bridges/igor.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace {

struct Recorder : igor::CommandChannel {
    std::vector<std::string> commands;
    std::vector<igor::Wave> waves;
    bool available() const override { return true; }
    int doScript(const std::string& c) override
    {
        commands.push_back(c);
        return 0;
    }
    int loadWave(const igor::Wave& w, bool) override
    {
        waves.push_back(w);
        return 0;
    }
};

struct IgorScope {
    explicit IgorScope(igor::CommandChannel* c) { igor::setChannel(c); }
    ~IgorScope() { igor::setChannel(nullptr); }
};

} // namespace

TEST(IgorBridge, UnsignedWavesAreRedimensionedAndBigOnesRefused)
{
    Recorder rec;
    IgorScope scope(&rec);
    const std::uint16_t u16[] = {1, 65535};
    const std::uint8_t u8[] = {200};
    const std::int16_t s16[] = {-1};
    igor::Wave w;
    ASSERT_EQ(igor::makeWave(w, "a;b", u16, 2, "counts", "sec", false, 1, 0, 0, 0), 0);
    EXPECT_EQ(w.name, "a_b");
    EXPECT_EQ(w.dataUnit, "cou");
    EXPECT_EQ(w.numberType, igor::kInt16);
    ASSERT_EQ(igor::sendToIgor(w, false), 0);
    ASSERT_EQ(igor::makeWave(w, "b", u8, 1, "", "", false, 1, 0, 0, 0), 0);
    ASSERT_EQ(igor::sendToIgor(w, false), 0);
    ASSERT_EQ(igor::makeWave(w, "c", s16, 1, "", "", false, 1, 0, 0, 0), 0);
    ASSERT_EQ(igor::sendToIgor(w, false), 0);
    EXPECT_EQ(rec.commands, (std::vector<std::string>{"Redimension /W/U a_b", "Redimension /B/U b"}));
    EXPECT_EQ(rec.waves.size(), 3u);
    EXPECT_EQ(rec.waves[0].values(), (std::vector<double>{1, 65535}));

    EXPECT_EQ(igor::setWave(w, "big", igor::kFloat32, 20000000, "", "", 1, 0, 0, 0, false), 266);
    EXPECT_EQ(lastErrorMessage(), "Data points must be less than 20000000 for Igor");

    igor::setChannel(nullptr);
    EXPECT_EQ(igor::sendToIgor(w, false), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
}

TEST(IgorBridge, GraphCommandTexts)
{
    const igor::TraceColor red{1, 0, 0, 1};
    const std::string x = "xw";
    EXPECT_EQ(igor::displayCommand("yw", &x, red, 1, "mode(yw)=2", "left", true, "bottom", true),
              "Display/L=left/B=bottom yw vs xw; ModifyGraph rgb=(65535,0,0,65535),lsize=1.000000,mode(yw)=2");
    EXPECT_EQ(igor::appendToGraphCommand("p2yw", nullptr, false, "", std::nullopt, -1, "", false, "top"),
              "AppendToGraph/R/T=top p2yw");
    EXPECT_EQ(igor::appendToGraphCommand("w", nullptr, true, "l1", igor::TraceColor{0, 0.5, 0, 0.5}, 0.5, "", true, ""),
              "AppendToGraph/L=l1 w; ModifyGraph rgb(w)=(0,32767,0,32767),lsize(w)=0.500000");
    EXPECT_EQ(igor::modifyGraphSuffix(nullptr, "", std::nullopt, -1), "");
    // names from outside cannot carry a second command
    EXPECT_EQ(igor::displayCommand("a;KillWaves/A", nullptr, std::nullopt, -1, "", "", true, "", true),
              "Display a_KillWaves_A");
}

TEST(IgorBridge, FetchedIntegerWavesAreReadValueByValue)
{
    igor::Wave w;
    const std::int32_t ints[] = {3, -7, 1 << 20};
    ASSERT_EQ(igor::makeWave(w, "k", ints, 3, "", "", false, 1, 0, 0, 0), 0);
    EXPECT_EQ(w.values(), (std::vector<double>{3, -7, 1 << 20}));
}

TEST(RBridge, NamesStringsAndColours)
{
    for (const char* ok : {"g", "g_1_x", "a1_abc_", ".x", "x.2"})
        EXPECT_TRUE(rbridge::isRName(ok)) << ok;
    for (const char* bad : {"", "1a", "_a", ".5", "a b", "a;system('x')", "a\"b"})
        EXPECT_FALSE(rbridge::isRName(bad)) << bad;
    EXPECT_EQ(rbridge::rString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\x01\"");
    EXPECT_EQ(rbridge::rColorString(1, 0.5, 0, 1), "rgb(1.00,0.50,0.00,1.00)");
    // a name that is no R name never reaches R
    EXPECT_EQ(rbridge::sendDoubles("x; unlink('/')", nullptr, 0), 266);
}

namespace {

bool haveR()
{
    return kv::findProgram("R").has_value();
}

// The variable's type, then its values, as R prints them.
std::string readBack(rbridge::RProcess& r, const std::string& name)
{
    if (r.run("cat(typeof(" + name + "), paste(" + name + ", collapse = ','), '\\n')") != 0)
        return "error: " + lastErrorMessage();
    std::string out = r.output();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

} // namespace

TEST(RBridge, RealRReadsBackEveryElementType)
{
    if (!haveR())
        GTEST_SKIP() << "R is not installed";
    rbridge::RProcess r;
    rbridge::setChannel(&r);
    const double d[] = {1.5, -2, 1e300};
    const float f[] = {0.25f, -3};
    const std::int32_t i32[] = {-5, std::numeric_limits<std::int32_t>::max()};
    const long i64[] = {-9, 123456789};
    const short i16[] = {-32768, 7};
    const unsigned short u16[] = {65535, 1};
    const signed char i8[] = {-128, 5};
    const unsigned char u8[] = {255, 0};
    ASSERT_EQ(rbridge::sendValues("g", d, 3), 0) << lastErrorMessage();
    ASSERT_EQ(rbridge::sendValues("g_1_x", f, 2), 0);
    ASSERT_EQ(rbridge::sendValues("i32", i32, 2), 0);
    ASSERT_EQ(rbridge::sendValues("i64", i64, 2), 0);
    ASSERT_EQ(rbridge::sendValues("i16", i16, 2), 0);
    ASSERT_EQ(rbridge::sendValues("u16", u16, 2, true), 0);
    ASSERT_EQ(rbridge::sendValues("i8", i8, 2), 0);
    ASSERT_EQ(rbridge::sendValues("u8", u8, 2), 0);
    EXPECT_EQ(readBack(r, "g"), "double 1.5,-2,1e+300");
    EXPECT_EQ(readBack(r, "g_1_x"), "double 0.25,-3");
    EXPECT_EQ(readBack(r, "i32"), "integer -5,2147483647");
    EXPECT_EQ(readBack(r, "i64"), "integer -9,123456789");
    EXPECT_EQ(readBack(r, "i16"), "integer -32768,7");
    EXPECT_EQ(readBack(r, "u16"), "integer 65535,1");
    EXPECT_EQ(readBack(r, "i8"), "integer -128,5");
    EXPECT_EQ(readBack(r, "u8"), "integer 255,0");
    // a second transfer under the same name gives the new values
    const double d2[] = {4};
    ASSERT_EQ(rbridge::sendValues("g", d2, 1), 0);
    EXPECT_EQ(readBack(r, "g"), "double 4");
    // no data file is left behind
    for (const auto& e : std::filesystem::directory_iterator(kv::userTemporaryFolder()))
        EXPECT_EQ(e.path().filename().string().rfind("Rdat", 0), std::string::npos) << e.path();
    // R's errors come back as failures with R's message, and R goes on
    EXPECT_EQ(r.run("stop('no such thing')"), 266);
    EXPECT_EQ(lastErrorMessage(), "no such thing");
    EXPECT_EQ(r.run("x <- (1"), 266);  // a command that does not parse
    EXPECT_EQ(readBack(r, "g"), "double 4");
    rbridge::setChannel(nullptr);
}

TEST(RBridge, MissingRIsReported)
{
    rbridge::RProcess r("kelvdesk-no-such-R");
    EXPECT_EQ(r.run("1"), 266);
    EXPECT_EQ(lastErrorMessage(), "R is not found in this computer.");
}
