// Error values and their texts, the platform's error numbers, the printed
// text of checks and warnings, and the library's log file.
#define NS_MODULE "ns/src/std/nstest"
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "neuron/ns/src/std/nserror.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

TEST(NsError, ValuesCarryCodeAndLevelAndTheCodeGivesTheText)
{
    EXPECT_EQ(ns_error_make(49, 3), 49u | 3u << 16);
    EXPECT_FALSE(ns_is_error(ns_error_make(0, 3)));
    EXPECT_TRUE(ns_is_error(ns_error_make(81, 1)));
    const struct {
        nserror value;
        const char* text;
    } cases[] = {
        {ns_error_make(49, 3), "Not enough space."},
        {0, "No error."},
        {ns_error_make(45, 2), "No such file or directory."},
        {19, "Reserved."},
        {43, "No message is available on the STREAM head read queue. "},
        {75, "Stream ioctl() timeout. "},
        {82, "Unknown."},
        {83, "<unknown>"},
        {65535, "<unknown>"},
        {256, "<unknown>"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ns_error_string(c.value), c.text) << c.value;
}

TEST(NsError, PlatformNumbersMapByTheirConditionAtTheCriticalLevel)
{
    const struct {
        int number;
        int code;
    } cases[] = {
        {ENOENT, 45}, {EPERM, 65},     {ENOMEM, 49},      {EINVAL, 28},      {EAGAIN, 6},
        {EWOULDBLOCK, 6}, {ENOTSUP, 60}, {EOPNOTSUPP, 60}, {ETIME, 75},       {EDQUOT, 19},
        {ENOTBLK, 82}, {ESHUTDOWN, 82}, {EHOSTDOWN, 82},  {0, 82},           {ENAMETOOLONG, 37},
    };
    for (const auto& c : cases) {
        const nserror e = ns_error_from_errno_value(c.number);
        EXPECT_EQ(ns_error_code(e), c.code) << c.number;
        EXPECT_EQ(ns_error_level(e), 3) << c.number;
    }
    errno = ENOENT;
    EXPECT_EQ(ns_error_from_errno(), ns_error_make(45, 3));
}

TEST(NsPrint, EachCallIsOneAppendInOrderAndNothingWhileOff)
{
    nstest::PrintedText printed;
    EXPECT_EQ(ns_println("%d apples", 3), NS_NO_ERROR);
    EXPECT_EQ(ns_print("pear"), NS_NO_ERROR);
    EXPECT_EQ(printed.pieces(), (std::vector<std::string>{"3 apples", "\n", "pear"}));
    printed.take();

    ns_print_set_enabled(NS_FALSE);
    EXPECT_EQ(ns_println("hidden"), NS_NO_ERROR);
    ns_warning(NS_WARNING_LEVEL_CRITICAL "hidden");
    ns_verify(1 == 2);
    EXPECT_EQ(printed.take(), "");
}

TEST(NsPrint, LongTextIsCutTo4095Bytes)
{
    nstest::PrintedText printed;
    const std::string text(5000, 'x');
    ns_print("%s", text.c_str());
    EXPECT_EQ(printed.take(), std::string(4095, 'x'));
}

TEST(NsPrint, TextFromAWorkerArrivesWhole)
{
    nstest::PrintedText printed;
    std::thread worker([] {
        for (int i = 0; i < 100; ++i)
            ns_print("%d,", i);
    });
    worker.join();
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += std::to_string(i) + ",";
    EXPECT_EQ(printed.take(), expected);
}

TEST(NsWarning, TheLevelPrefixBecomesItsText)
{
    nstest::PrintedText printed;
    const struct {
        const char* format;
        const char* printed;
    } cases[] = {
        {"<3>ns::m::__FUNCTION__()::7 lock failed.", "**warning(level::critical)** ns::m::__FUNCTION__()::7 lock failed.\n"},
        {"<1>careful", "**warning(level::caution)** careful\n"},
        {"<4>end", "**warning(level::fatal)** end\n"},
        {"<5>five", "**warning** <5>five\n"},
        {"<3 no bracket", "**warning** <3 no bracket\n"},
        {"plain %d", "**warning** plain 7\n"},
    };
    for (const auto& c : cases) {
        ns_warning(c.format, 7);
        EXPECT_EQ(printed.take(), c.printed) << c.format;
    }
}

TEST(NsVerify, AFailedCheckPrintsItsTextAndLocationAndGoesOn)
{
    nstest::PrintedText printed;
    int evaluated = 0;
    ns_verify(++evaluated == 2);
    EXPECT_EQ(evaluated, 1);
    const std::string line = std::string("ns_verify( '++evaluated == 2' ) failed at ns::ns/src/std/nstest::__FUNCTION__()::") +
                             std::to_string(__LINE__ - 3);
    EXPECT_EQ(printed.take(), "\n" + line + "\n");
    ns_verify_with_details(false, "a name");
    EXPECT_EQ(printed.pieces().size(), 5u);
    EXPECT_NE(printed.take().find("\ndetails: a name\n"), std::string::npos);
    ns_verify(evaluated == 1);
    EXPECT_EQ(printed.take(), "");
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class NsLog : public kdtest::TempFolderTest {};

TEST_F(NsLog, EntriesHaveTypeTimeAndMessageOnOneLine)
{
    const std::string file = path("log");
    ns_log_init(NS_TRUE, NS_TRUE, 204800);
    ASSERT_EQ(ns_log_open(file.c_str()), NS_NO_ERROR);
    ns_log_entry(NS_LOG_ENTRY_NOTE, "%d spines", 12);
    ns_log_entry(NS_LOG_ENTRY_ERROR, "bad");
    const std::string text = readAll(file);
    std::istringstream lines(text);
    std::string first, second, third, extra;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_EQ(first.rfind("Function Call: ", 0), 0u);
    EXPECT_NE(first.find(": ns/src/std/nslog::__FUNCTION__( path=\"" + file + "\" )"), std::string::npos);
    // type, the 24-character calendar time without its newline, message
    EXPECT_EQ(second.rfind("Note: ", 0), 0u);
    EXPECT_EQ(second.substr(6 + 24), ": 12 spines");
    EXPECT_EQ(third.substr(0, 9), "!ERROR!: ");
    EXPECT_EQ(text.back(), '\n');
    ns_log_init(NS_FALSE, NS_FALSE, 0);
}

TEST_F(NsLog, EchoPrintsTheMessageAlone)
{
    nstest::PrintedText printed;
    ns_log_init(NS_TRUE, NS_FALSE, 204800);
    ASSERT_EQ(ns_log_open(path("log").c_str()), NS_NO_ERROR);
    ns_log_set_echo(NS_TRUE);
    ns_log_entry(NS_LOG_ENTRY_NOTE, "seen %s", "here");
    ns_log_set_echo(NS_FALSE);
    ns_log_entry(NS_LOG_ENTRY_NOTE, "not echoed");
    EXPECT_EQ(printed.take(), "seen here\n");
    ns_log_init(NS_FALSE, NS_FALSE, 0);
}

TEST_F(NsLog, DisabledLoggingOpensNothing)
{
    ns_log_init(NS_FALSE, NS_TRUE, 100);
    EXPECT_EQ(ns_log_open(path("log").c_str()), NS_NO_ERROR);
    ns_log_entry(NS_LOG_ENTRY_NOTE, "ignored");
    EXPECT_FALSE(std::filesystem::exists(path("log")));
    EXPECT_FALSE(ns_log_is_enabled());
}

TEST_F(NsLog, ALogBeyondItsMaximumIsEmptiedWhenOpened)
{
    const std::string file = path("log");
    {
        std::ofstream(file) << std::string(300, 'o') << "\n";
    }
    ns_log_init(NS_TRUE, NS_TRUE, 1000);
    ASSERT_EQ(ns_log_open(file.c_str()), NS_NO_ERROR);
    EXPECT_EQ(readAll(file).substr(0, 301), std::string(300, 'o') + "\n"); // below the maximum: kept

    ns_log_init(NS_TRUE, NS_TRUE, 200);
    ASSERT_EQ(ns_log_open(file.c_str()), NS_NO_ERROR);
    EXPECT_EQ(readAll(file).rfind("Function Call: ", 0), 0u);
    ns_log_init(NS_FALSE, NS_FALSE, 0);
}

TEST_F(NsLog, AFolderThatCannotBeOpenedIsReported)
{
    ns_log_init(NS_TRUE, NS_TRUE, 1000);
    EXPECT_EQ(ns_log_open(path("missing/log").c_str()), ns_error_make(45, 3));
    ns_log_init(NS_FALSE, NS_FALSE, 0);
}

} // namespace
