// The Igor Pro waves and commands, checked through a recording channel, and the
// R transfers, checked against the real R when it is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "bridges/IgorWave.h"
#include "bridges/Rscript.h"
#include "bridges/igor.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/testing/kdtest.h"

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

// The file a command names between its first and last double quote, its
// colon path made a path again.
std::string quotedPath(const std::string& command)
{
    const std::size_t q = command.find('"');
    std::string path = "/";
    for (char ch : command.substr(q + 1, command.rfind('"') - q - 1))
        path += ch == ':' ? '/' : ch;
    return path;
}

// Each transfer had a file of its own in the private temporary folder, gone afterwards.
void expectOwnFilesGone(const std::vector<std::string>& paths)
{
    ASSERT_GE(paths.size(), 2u);
    EXPECT_NE(paths[0], paths[1]);
    for (const std::string& p : paths) {
        EXPECT_EQ(std::filesystem::path(p).parent_path().string(), kv::userTemporaryFolder());
        EXPECT_FALSE(std::filesystem::exists(p)) << p;
    }
}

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

TEST(IgorBridge, GraphCommandsNameTheirWindows)
{
    const std::string x = "xw";
    // A rectangle with a negative width or height counts from its other edge;
    // the title cannot end its string and carry a command.
    igor::GraphWindow w{std::array<double, 4>{100, 50, -40, 30}, "cell 1", "trace \"1\"; KillWaves/A"};
    EXPECT_EQ(igor::displayCommand("yw", &x, std::nullopt, -1, "", "", true, "", true, w),
              "Display /W=(60.000000,50.000000,100.000000,80.000000) /N=cell_1 yw vs xw as "
              "\"trace \\\"1\\\"; KillWaves/A\"");
    EXPECT_EQ(igor::displayCommand("yw", nullptr, std::nullopt, -1, "", "left", true, "", true, {std::nullopt, "", "t"}),
              "Display/L=left yw as \"t\"");
    EXPECT_EQ(igor::appendToGraphCommand("w2", nullptr, true, "", std::nullopt, 2, "", true, "", "Graph0"),
              "AppendToGraph /W=Graph0 w2; ModifyGraph lsize(w2)=2.000000");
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
    ASSERT_EQ(rbridge::sendInts("ints", i32, 2), 0);
    EXPECT_EQ(readBack(r, "g"), "double 1.5,-2,1e+300");
    EXPECT_EQ(readBack(r, "g_1_x"), "double 0.25,-3");
    EXPECT_EQ(readBack(r, "i32"), "integer -5,2147483647");
    EXPECT_EQ(readBack(r, "i64"), "integer -9,123456789");
    EXPECT_EQ(readBack(r, "i16"), "integer -32768,7");
    EXPECT_EQ(readBack(r, "u16"), "integer 65535,1");
    EXPECT_EQ(readBack(r, "i8"), "integer -128,5");
    EXPECT_EQ(readBack(r, "u8"), "integer 255,0");
    EXPECT_EQ(readBack(r, "ints"), "integer -5,2147483647");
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

// With a display R draws the exported plots in its own window (an
// interactive R, which keeps the window drawn while it waits); without one it
// writes them to its file.
TEST(RBridge, RDrawsInAWindowWhereThereIsADisplay)
{
    if (!haveR())
        GTEST_SKIP() << "R is not installed";
    const char* kept = std::getenv("DISPLAY");
    const std::string keptDisplay = kept ? kept : "";
    const char* keptWayland = std::getenv("WAYLAND_DISPLAY");
    const std::string keptWaylandDisplay = keptWayland ? keptWayland : "";
    ::unsetenv("WAYLAND_DISPLAY");
    for (const bool display : {false, true}) {
        if (display)
            ::setenv("DISPLAY", ":kd-test", 1);
        else
            ::unsetenv("DISPLAY");
        rbridge::RProcess r;
        ASSERT_EQ(r.run("cat(interactive(), '\\n')"), 0) << lastErrorMessage();
        EXPECT_EQ(r.output(), display ? "TRUE \n" : "FALSE \n");
    }
    if (kept)
        ::setenv("DISPLAY", keptDisplay.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    if (keptWayland)
        ::setenv("WAYLAND_DISPLAY", keptWaylandDisplay.c_str(), 1);
}

TEST(RBridge, MissingRIsReported)
{
    rbridge::RProcess r("kelvdesk-no-such-R");
    EXPECT_EQ(r.run("1"), 266);
    EXPECT_EQ(lastErrorMessage(), "R is not found in this computer.");
}

TEST(IgorBridge, CommandLinesAreBatchedBelowFourHundredCharacters)
{
    igor::RecordingChannel rec;
    IgorScope scope(&rec);
    igor::CommandBuffer b;
    EXPECT_EQ(b.append(std::string(399, 'a')), 0);
    EXPECT_EQ(b.append(std::string(400, 'b')), 266);
    EXPECT_EQ(lastErrorMessage(), "Error! Command length too long.");
    EXPECT_EQ(b.text(), std::string(399, 'a'));
    EXPECT_EQ(b.flush(), 0);
    EXPECT_EQ(b.flush(), 0);  // nothing left to send
    ASSERT_EQ(rec.traffic.size(), 1u);

    // 200 + 199 goes out first; 200 + 198 is joined by ";" into 399 characters.
    rec.traffic.clear();
    ASSERT_EQ(b.append(std::string(200, 'x')), 0);
    ASSERT_EQ(b.append(std::string(199, 'y')), 0);
    EXPECT_EQ(rec.traffic, (std::vector<std::string>{std::string(200, 'x')}));
    EXPECT_EQ(b.text(), std::string(199, 'y'));
    ASSERT_EQ(b.flush(), 0);
    rec.traffic.clear();
    ASSERT_EQ(b.append(std::string(200, 'x')), 0);
    ASSERT_EQ(b.append(std::string(198, 'y')), 0);
    EXPECT_TRUE(rec.traffic.empty());
    EXPECT_EQ(b.text(), std::string(200, 'x') + ";" + std::string(198, 'y'));
    ASSERT_EQ(b.flush(), 0);

    // No ";" into an empty line, after one, or without the separator.
    ASSERT_EQ(b.append("A;"), 0);
    ASSERT_EQ(b.append("B"), 0);
    ASSERT_EQ(b.append("C", false), 0);
    EXPECT_EQ(b.text(), "A;BC");
    ASSERT_EQ(b.flush(), 0);

    // Whatever is appended, no line sent reaches 400 characters and nothing is lost.
    rec.traffic.clear();
    std::string all;
    unsigned seed = 7;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::string c(1 + (seed >> 16) % 399, char('a' + i % 26));
        ASSERT_EQ(b.append(c), 0);
        all += c;
    }
    ASSERT_EQ(b.flush(), 0);
    std::string joined;
    for (const std::string& line : rec.traffic) {
        EXPECT_LT(line.size(), 400u);
        for (char ch : line)
            if (ch != ';')
                joined += ch;
    }
    EXPECT_EQ(joined, all);

    // A batch keeps its first failure and sends nothing after it.
    rec.traffic.clear();
    igor::CommandBatch batch;
    batch.append(std::string(300, 'p'));
    rec.failWith = 266;
    batch.append(std::string(300, 'q'));
    rec.failWith = 0;
    batch.append("r");
    EXPECT_EQ(batch.flush(), 266);
    EXPECT_TRUE(rec.traffic.empty());
}

TEST(IgorBridge, WavesTravelAsFilesOfTheirOwn)
{
    // A channel that has only a command line: waves go through wave files.
    struct CommandOnly : igor::CommandChannel {
        std::vector<std::string> commands;
        std::vector<std::string> paths;
        std::vector<std::vector<std::uint8_t>> files;
        std::vector<std::uint8_t> saved;
        bool available() const override { return true; }
        int doScript(const std::string& c) override
        {
            commands.push_back(c);
            const std::size_t q = c.find('"');
            if (q == std::string::npos)
                return 0;
            const std::string path = quotedPath(c);
            paths.push_back(path);
            if (c.rfind("LoadWave", 0) == 0)
                files.push_back(kdtest::readFileBytes(path));
            if (c.rfind("Save/C/O", 0) == 0)
                kdtest::writeFileBytes(path, saved);
            return 0;
        }
    } igorPro;
    IgorScope scope(&igorPro);
    const float v[] = {1, 2};
    igor::Wave w;
    ASSERT_EQ(igor::makeWave(w, "w 1", v, 2, "mV", "ms", false, 1, 0, 0, 1), 0);
    ASSERT_EQ(igor::sendToIgor(w, true), 0);
    ASSERT_EQ(igor::sendToIgor(w, false), 0);
    ASSERT_EQ(igorPro.files.size(), 2u);
    EXPECT_EQ(igorPro.files[0], igor::ibwBytes(w));
    EXPECT_EQ(igorPro.commands[0].rfind("LoadWave/H/A/W/Q/O\"", 0), 0u) << igorPro.commands[0];
    EXPECT_EQ(igorPro.commands[1].rfind("LoadWave/H/A/W/Q\"", 0), 0u) << igorPro.commands[1];
    expectOwnFilesGone(igorPro.paths);

    // Fetching: Igor saves the wave as a file, which is read and removed.
    igor::Wave back;
    ASSERT_EQ(igor::makeWave(back, "kept", v, 2, "pA", "s", true, 0.5, 1, -3, 3), 0);
    igorPro.saved = igor::ibwBytes(back);
    igor::Wave got;
    ASSERT_EQ(igor::receiveFromIgor("kept", got), 0) << lastErrorMessage();
    EXPECT_EQ(igorPro.commands.back().rfind("Save/C/O kept as \"", 0), 0u);
    EXPECT_EQ(got.fullScaleMin, -3);
    EXPECT_EQ(got.fullScaleMax, 3);
    EXPECT_EQ(got.values(), (std::vector<double>{1, 2}));
    EXPECT_FALSE(std::filesystem::exists(igorPro.paths.back()));
    igorPro.saved = {9, 0, 0, 0};
    EXPECT_EQ(igor::receiveFromIgor("kept", got), 266);
    EXPECT_EQ(lastErrorMessage(), "Unreadable Igor binary file format (version 9).");
}

TEST(IgorBridge, LegalNamesAndReplies)
{
    struct Case {
        const char* in;
        const char* out;
        int status;
    };
    const Case cases[] = {
        {"3mV trace", "a3mV_trace", 256},
        {"trace_1", "trace_1", 256},  // Igor counts the underscore as replaced
        {"trace1", "trace1", 0},
        {"", "a", 256},
        {"ab\xc3\xa9", "ab__", 256},
        {"a;KillWaves/A", "a_KillWaves_A", 256},
    };
    for (const Case& c : cases) {
        std::string n = c.in;
        EXPECT_EQ(igor::legalIgorName(n), c.status) << c.in;
        EXPECT_EQ(n, c.out) << c.in;
    }
    std::string forty(40, 'z');
    EXPECT_EQ(igor::legalIgorName(forty), 256);
    EXPECT_EQ(forty, std::string(31, 'z'));
    std::string digits(40, '1');
    igor::legalIgorName(digits);
    EXPECT_EQ(digits, "a" + std::string(30, '1'));

    igor::RecordingChannel rec;
    IgorScope scope(&rec);
    rec.replies = {"No Error", "w0"};
    std::string reply = "old";
    ASSERT_EQ(igor::sendWithReply("fprintf 0,\"%s\", x", reply), 0);
    EXPECT_EQ(reply, "");
    ASSERT_EQ(igor::sendWithReply("fprintf 0,\"%s\", y", reply), 0);
    EXPECT_EQ(reply, "w0");
    rec.failWith = 266;
    EXPECT_EQ(igor::sendWithReply("z", reply), 266);
    EXPECT_EQ(reply, "w0");  // untouched on failure

    EXPECT_EQ(igor::colonPath("/home/u/a b/w.bwav"), "home:u:a b:w.bwav");
    rec.failWith = 0;
    std::string path;
    ASSERT_EQ(igor::newDataFolder("S", 1766831533.4, path), 0);
    EXPECT_EQ(path.substr(0, 6), "root:f");
    EXPECT_EQ(path.size(), std::string("root:f251227_1052134_S").size());
    EXPECT_EQ(path.substr(path.size() - 3), "4_S");
    EXPECT_EQ(rec.traffic.back(), "NewDataFolder /O " + path + "; SetDataFolder " + path);
}

TEST(IgorBridge, TextWavesTravelAsDelimitedTextFiles)
{
    // Igor Pro as a command line that reads the file the load command names.
    struct TextReader : igor::CommandChannel {
        std::vector<std::string> commands, paths, files;
        int answer = 0;
        bool available() const override { return true; }
        int doScript(const std::string& c) override
        {
            commands.push_back(c);
            const std::string path = quotedPath(c);
            paths.push_back(path);
            const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
            files.emplace_back(bytes.begin(), bytes.end());
            return answer;
        }
    } igorPro;
    IgorScope scope(&igorPro);
    ASSERT_EQ(igor::sendTextWaveToIgor("labels", {"[Order < 2]", "two\nlines", "last"}, true), 0);
    ASSERT_EQ(igor::sendTextWaveToIgor("empty", {}, false), 0);
    igorPro.answer = 256;
    EXPECT_EQ(igor::sendTextWaveToIgor("failed", {"a"}, false), 256);
    ASSERT_EQ(igorPro.commands.size(), 3u);
    // The name line, then a line per text: a line feed in a text makes two points.
    EXPECT_EQ(igorPro.files[0], "labels\n[Order < 2]\ntwo\nlines\nlast\n");
    EXPECT_EQ(igorPro.files[1], "empty\n");
    EXPECT_EQ(igorPro.commands[0].rfind("LoadWave/A/J/K=2/P=Igor/W/Q/O \"", 0), 0u) << igorPro.commands[0];
    EXPECT_EQ(igorPro.commands[1].rfind("LoadWave/A/J/K=2/P=Igor/W/Q \"", 0), 0u) << igorPro.commands[1];
    // Gone also when Igor failed.
    expectOwnFilesGone(igorPro.paths);
    igor::setChannel(nullptr);
    EXPECT_EQ(igor::sendTextWaveToIgor("missing", {"a"}, false), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
}
