// The file record's modes, lines and seeks, the folder listing, the lock and
// threads, the timer and the two generators.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nsthread.h"
#include "neuron/ns/src/std/nsutil.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

class NsFileTest : public kdtest::TempFolderTest {
protected:
    void write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
};

TEST_F(NsFileTest, OnlyTheListedFlagCombinationsOpen)
{
    write("f", "abc");
    const struct {
        nsint flags;
        const char* mode;
    } valid[] = {{1, "r"},   {2, "w"},   {3, "r+"},  {6, "a"},   {7, "a+"},  {10, "w"},  {11, "w+"},
                 {17, "rb"}, {18, "wb"}, {19, "r+b"}, {22, "ab"}, {23, "a+b"}, {26, "wb"}, {27, "w+b"}};
    for (const auto& v : valid) {
        EXPECT_STREQ(ns_file_mode_to_string(v.flags), v.mode);
        NsFile f;
        ns_file_construct(&f);
        EXPECT_EQ(ns_file_open(&f, path("f").c_str(), v.flags), NS_NO_ERROR) << v.flags;
        EXPECT_EQ(f.mode, v.flags);
        EXPECT_EQ(ns_file_close(&f), NS_NO_ERROR);
        EXPECT_FALSE(ns_file_is_open(&f));
    }
    for (nsint flags : {0, 4, 8, 16, 5, 9, 12, 20, 31}) {
        NsFile f;
        ns_file_construct(&f);
        EXPECT_EQ(ns_file_open(&f, path("f").c_str(), flags), ns_error_make(28, 3)) << flags;
        EXPECT_FALSE(ns_file_is_open(&f));
    }
    NsFile f;
    ns_file_construct(&f);
    EXPECT_EQ(ns_file_open(&f, path("missing").c_str(), NS_FILE_MODE_READ), ns_error_make(45, 3));
    EXPECT_EQ(ns_file_close(&f), NS_NO_ERROR);

    const struct {
        const char* text;
        nsint flags;
    } reverse[] = {{"r", 1}, {"w", 2}, {"wb", 18}, {"a", 6}, {"a+b", 23}, {"w+", 11}, {"rw", 0}, {"", 0}};
    for (const auto& r : reverse)
        EXPECT_EQ(ns_file_mode_from_string(r.text), r.flags) << r.text;
}

std::vector<std::string> readLines(const std::string& file, nssize size, std::vector<bool>* eofs)
{
    NsFile f;
    ns_file_construct(&f);
    EXPECT_EQ(ns_file_open(&f, file.c_str(), NS_FILE_MODE_READ), NS_NO_ERROR);
    std::vector<std::string> lines;
    std::vector<char> buffer(size);
    nsboolean eof = NS_FALSE;
    while (!eof) {
        EXPECT_EQ(ns_file_readline(&f, buffer.data(), size, &eof), NS_NO_ERROR);
        lines.emplace_back(buffer.data());
        eofs->push_back(eof);
    }
    ns_file_destruct(&f);
    return lines;
}

TEST_F(NsFileTest, LinesEndAtLfCrOrCrLfAndLongLinesComeInPieces)
{
    const struct {
        const char* what;
        std::string bytes;
        nssize size;
        std::vector<std::string> lines;
    } cases[] = {
        {"mixed endings", "ab\r\ncd\ref", 1024, {"ab", "cd", "ef"}},
        {"a final break gives an empty last line", "a\nb\n", 1024, {"a", "b", ""}},
        {"LF CR is two breaks", "a\n\rb", 1024, {"a", "", "b"}},
        {"CR at the end", "a\r", 1024, {"a"}},
        {"empty file", "", 1024, {""}},
        {"1500 characters", std::string(1500, 'x'), 1024, {std::string(1023, 'x'), std::string(477, 'x')}},
        {"exactly n - 1 characters, then its break", std::string(3, 'y') + "\nz", 4, {"yyy", "", "z"}},
    };
    for (const auto& c : cases) {
        write("lines", c.bytes);
        std::vector<bool> eofs;
        EXPECT_EQ(readLines(path("lines"), c.size, &eofs), c.lines) << c.what;
        EXPECT_TRUE(eofs.back()) << c.what;
    }
    NsFile f;
    ns_file_construct(&f);
    ASSERT_EQ(ns_file_open(&f, path("lines").c_str(), NS_FILE_MODE_READ), NS_NO_ERROR);
    char untouched = 'q';
    nsboolean eof = NS_TRUE;
    EXPECT_EQ(ns_file_readline(&f, &untouched, 0, &eof), NS_NO_ERROR);
    EXPECT_EQ(untouched, 'q');
    EXPECT_FALSE(eof);
    ns_file_destruct(&f);
}

TEST_F(NsFileTest, SeeksBeyondTwoGigabytesGoInSteps)
{
    NsFile f;
    ns_file_construct(&f);
    ASSERT_EQ(ns_file_open(&f, path("sparse").c_str(), NS_FILE_MODE_READ | NS_FILE_MODE_WRITE | NS_FILE_MODE_TRUNCATE),
              NS_NO_ERROR);
    const nsuint64 far = 2147483647ull * 2 + 1000;
    nsuint64 at = 0;
    ASSERT_EQ(ns_file_seek(&f, far, NS_TRUE, NS_FILE_SEEK_BEGIN), NS_NO_ERROR);
    ASSERT_EQ(ns_file_tell(&f, &at), NS_NO_ERROR);
    EXPECT_EQ(at, far);
    ASSERT_EQ(ns_file_seek(&f, 2147483647ull + 10, NS_FALSE, NS_FILE_SEEK_CURRENT), NS_NO_ERROR);
    ASSERT_EQ(ns_file_tell(&f, &at), NS_NO_ERROR);
    EXPECT_EQ(at, far - 2147483647ull - 10);
    EXPECT_EQ(ns_file_seek(&f, 10, NS_FALSE, NS_FILE_SEEK_BEGIN), ns_error_make(28, 3));
    ns_file_destruct(&f);
}

TEST_F(NsFileTest, TheLengthIsTheFilesIncludingUnflushedWrites)
{
    write("f", std::string(1234, 'a'));
    NsFile f;
    ns_file_construct(&f);
    ASSERT_EQ(ns_file_open(&f, path("f").c_str(), NS_FILE_MODE_WRITE | NS_FILE_MODE_APPEND), NS_NO_ERROR);
    nsuint64 length = 0;
    ASSERT_EQ(ns_file_length(&f, &length), NS_NO_ERROR);
    EXPECT_EQ(length, 1234u);
    ASSERT_EQ(ns_file_write(&f, "xyz", 1, 3, nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_file_length(&f, &length), NS_NO_ERROR);
    EXPECT_EQ(length, 1237u);
    ns_file_destruct(&f);
}

TEST_F(NsFileTest, ReadsCountItemsAndTheEndIsNoError)
{
    write("f", "12345");
    NsFile f;
    ns_file_construct(&f);
    ASSERT_EQ(ns_file_open(&f, path("f").c_str(), NS_FILE_MODE_READ | NS_FILE_MODE_BINARY), NS_NO_ERROR);
    char buffer[8];
    nssize n = 0;
    EXPECT_EQ(ns_file_read(&f, buffer, 2, 4, &n), NS_NO_ERROR);
    EXPECT_EQ(n, 2u);
    ns_file_destruct(&f);
}

TEST_F(NsFileTest, AFolderIsListedByItsPath)
{
    write("one", "");
    write("two", "");
    char before[1024];
    ASSERT_EQ(ns_getcwd(before, sizeof before), NS_NO_ERROR);
    NsDir dir;
    ns_dir_construct(&dir);
    ASSERT_EQ(ns_dir_open(&dir, temp.dir().string().c_str()), NS_NO_ERROR);
    std::set<std::string> names;
    while (const char* name = ns_dir_read(&dir))
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
    ns_dir_close(&dir);
    EXPECT_EQ(ns_dir_read(&dir), nullptr);
    EXPECT_EQ(ns_dir_open(&dir, path("missing").c_str()), 256u);
    EXPECT_TRUE(ns_is_error(256));
    ns_dir_destruct(&dir);
    char after[1024];
    ASSERT_EQ(ns_getcwd(after, sizeof after), NS_NO_ERROR);
    EXPECT_STREQ(before, after);
}

TEST(NsMutex, TryLockTellsWhetherItWasTaken)
{
    NsMutex m;
    ns_mutex_construct(&m);
    EXPECT_FALSE(ns_mutex_is_created(&m));
    ASSERT_EQ(ns_mutex_create(&m), NS_NO_ERROR);
    EXPECT_TRUE(ns_mutex_is_created(&m));
    nsboolean locked = NS_FALSE;
    EXPECT_EQ(ns_mutex_try_lock(&m, &locked), NS_NO_ERROR);
    EXPECT_TRUE(locked);
    std::thread other([&] {
        nsboolean taken = NS_TRUE;
        ns_mutex_try_lock(&m, &taken);
        EXPECT_FALSE(taken);
    });
    other.join();
    ns_mutex_unlock(&m);
    ns_mutex_destruct(&m);
    EXPECT_FALSE(ns_mutex_is_created(&m));
}

TEST(NsThread, RunsTheFunctionAndClampsItsPriority)
{
    static std::atomic<int> ran{0};
    static int five = 5;
    NsThread t;
    ns_thread_construct(&t);
    ASSERT_EQ(ns_thread_create(&t, [](void* arg) -> void* {
        ran += *static_cast<int*>(arg);
        return nullptr;
    }, &five), 0);
    ns_thread_set_priority(&t, 99); // beyond the default policy's range: clamped
    ns_thread_destruct(&t);         // waits for it
    EXPECT_EQ(ran.load(), 5);
    NsThread self;
    EXPECT_EQ(ns_thread_self(&self), NS_NO_ERROR);
    ns_thread_set_priority(&self, -5);
    ns_thread_yield();
}

TEST(NsTimer, StampsRiseAndDifferencesAreSeconds)
{
    EXPECT_DOUBLE_EQ(ns_timer_elapsed_seconds(3500000, 1000000), 2.5);
    const nsint64 a = ns_timer_microseconds();
    const nsint64 b = ns_timer_microseconds();
    EXPECT_LE(a, b);
}

std::vector<int> pythonRand(int seed, int count)
{
    const nstest::PythonRun run = nstest::runPython("c_rand.py", {std::to_string(seed), std::to_string(count)});
    EXPECT_EQ(run.exitCode, 0);
    std::vector<int> values;
    std::istringstream in(run.out);
    for (int v; in >> v;)
        values.push_back(v);
    return values;
}

TEST(NsRand, FollowsTheCStandardsExampleGenerator)
{
    ns_srand(1);
    EXPECT_EQ(ns_rand(), 16838);
    EXPECT_EQ(ns_rand(), 5758);
    EXPECT_EQ(ns_rand(), 10113);
    for (int seed : {0, 7, 123456789}) {
        const std::vector<int> expected = pythonRand(seed, 200);
        ASSERT_EQ(expected.size(), 200u);
        ns_srand(nsuint(seed));
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(ns_rand(), expected[i]) << seed << " #" << i;
    }
}

TEST(NsRand, WorkersDrawEveryNumberOfTheSequenceOnce)
{
    ns_srand(42);
    std::vector<int> alone(4000);
    for (int& v : alone)
        v = ns_rand();
    ns_srand(42);
    std::vector<std::vector<int>> drawn(4);
    std::vector<std::thread> workers;
    for (auto& d : drawn)
        workers.emplace_back([&d] {
            for (int i = 0; i < 1000; ++i)
                d.push_back(ns_rand());
        });
    for (auto& w : workers)
        w.join();
    std::multiset<int> together, expected(alone.begin(), alone.end());
    for (const auto& d : drawn)
        together.insert(d.begin(), d.end());
    EXPECT_EQ(together, expected);
}

TEST(NsRandf, ResetsToItsTableAndStaysWithinZeroAndOne)
{
    ns_randf_reset(0);
    std::vector<float> first(500);
    for (float& v : first) {
        v = ns_randf();
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
    ns_randf_reset(0);
    for (float v : first)
        ASSERT_EQ(ns_randf(), v);
    ns_randf_reset(10);
    EXPECT_EQ(ns_randf(), first[10]);
}

} // namespace
