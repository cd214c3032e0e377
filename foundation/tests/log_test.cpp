/*
 * Puts a collecting sink in place of the log's own and checks what reaches it: the order of lines
 * from several threads, the handling of null, malformed and overlong text, and requests to bring
 * the log forward. The UTF-8 check is also tested alone.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Has no lock of its own, so the threaded test relies on the log to call write from one thread at
// a time.
struct Collector : kv::log::Sink {
    std::vector<std::string> lines;
    int forwards = 0;
    void write(std::string_view t) override { lines.emplace_back(t); }
    void bringForward() override { ++forwards; }
};

struct LogTest : ::testing::Test {
    Collector sink;
    kv::log::Sink* old = nullptr;
    void SetUp() override { old = kv::log::setSink(&sink); }
    // The sink is a member of the fixture, so the old one has to be back before the fixture is
    // destroyed.
    void TearDown() override { kv::log::setSink(old); }
};

} // namespace

TEST_F(LogTest, LinesFromSeveralThreadsKeepEachThreadsOrder)
{
    constexpr int threads = 8, perThread = 2000;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                kv::log::printf(false, "%d %d\n", t, i);
        });
    for (auto& t : ts)
        t.join();
    ASSERT_EQ(sink.lines.size(), std::size_t(threads * perThread));
    // Holds the next number due from each thread. Lines of different threads may mix freely, but
    // within one thread none may be lost, doubled or swapped.
    std::vector<int> next(threads, 0);
    for (const auto& line : sink.lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &t, &i), 2);
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
}

TEST_F(LogTest, TextsAreCheckedAndBoundedBeforeTheyReachTheLog)
{
    kv::log::printCString(true, "caf\xc3\xa9");
    kv::log::printCString(false, "bad \xc3\x28 bytes");
    kv::log::printCString(false, nullptr);
    kv::log::printf(false, nullptr);
    std::string big(30000, 'x');
    kv::log::printf(false, "%s", big.c_str());
    kv::log::printFormat(true, "%@ has %d frames", std::string("stack.tif"), 12);
    // Refused and null texts still arrive, as empty lines, so six calls give six lines.
    ASSERT_EQ(sink.lines.size(), 6u);
    EXPECT_EQ(sink.lines[0], "caf\xc3\xa9");
    // C3 opens a two-byte sequence and 28 cannot continue it; the whole text is dropped, not just
    // the bad bytes.
    EXPECT_EQ(sink.lines[1], "");
    EXPECT_EQ(sink.lines[2], "");
    EXPECT_EQ(sink.lines[3], "");
    // The 30000 characters are cut to 19999.
    EXPECT_EQ(sink.lines[4], std::string(19999, 'x'));
    EXPECT_EQ(sink.lines[5], "stack.tif has 12 frames");
    EXPECT_EQ(sink.forwards, 2);
}

TEST(LogUtf8, ValidityTable)
{
    // The refused rows are an overlong form, a surrogate, a sequence missing its last byte, a
    // value above U+10FFFF and a byte UTF-8 never uses.
    struct {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"plain", true},          {"\xe2\x82\xac", true},     {"\xf0\x9f\x94\xac", true},
        {"\xc0\xaf", false},      {"\xed\xa0\x80", false},    {"\xe2\x82", false},
        {"\xf4\x90\x80\x80", false}, {"\xff", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(kv::log::isValidUtf8(c.bytes), c.valid) << c.bytes;
}
