/*
 * Exercises the Win32-style file object and its helpers on real files, each fixture test in its
 * own temporary folder. The tests write known bytes, go through win32FileT or the free functions,
 * and check the outcome with the standard library, so that errors in the tested code do not hide
 * each other. One file position serves reading, writing, seeking and cutting, so the order of
 * calls matters in many of them. The last tests set up a tempFileBufT by hand and copy it into a
 * fileT.
 */
#include "foundation/win32File.h"

#include "foundation/fileT.h"
#include "platform/appleDouble.h"
#include "platform/url.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Win32File : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    // Byte i holds the low eight bits of i, so a byte read back tells whether it came from the
    // right offset.
    static void writeBytes(const std::string& path, std::size_t n)
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < n; ++i)
            out.put(static_cast<char>(i & 0xFF));
    }
    kdtest::TempFolder temp_;
    // Refers into temp_ and must therefore stay declared after it, as members are initialised in
    // the order of declaration.
    const fs::path& dir_ = temp_.dir();
};

TEST_F(Win32File, OpeningAMissingFileForReadingCreatesItEmptyWithUnknownCodes)
{
    win32FileT f;
    ASSERT_TRUE(f.create(at("new.abf").c_str(), true, 0));
    EXPECT_TRUE(fs::exists(at("new.abf")));
    EXPECT_EQ(fs::file_size(at("new.abf")), 0u);
    kv::forks::FinderInfo info;
    ASSERT_EQ(kv::forks::readFinderInfo(at("new.abf"), info), 0);
    // 0x3F is the character '?', so type and creator are four question marks each.
    EXPECT_EQ(info.type(), 0x3F3F3F3Fu);
    EXPECT_EQ(info.creator(), 0x3F3F3F3Fu);
    char byte = 0;
    // Starts at 7, so the 0 below shows that a failed read still reports its count.
    std::uint32_t got = 7;
    EXPECT_FALSE(f.read(&byte, 1, &got));
    EXPECT_EQ(got, 0u);
    // Asking for no bytes succeeds even at the end of the file, where asking for one fails.
    EXPECT_TRUE(f.read(&byte, 0, &got));
    EXPECT_EQ(f.lastError(), 0u);
}

TEST_F(Win32File, WritingTruncatesAndReadsBackThroughTheSameObject)
{
    writeBytes(at("old.abf"), 1000);
    win32FileT f;
    ASSERT_TRUE(f.create(at("old.abf").c_str(), false, FILE_ATTRIBUTE_NORMAL));
    // Opening for writing has already cut the 1000 old bytes away.
    EXPECT_EQ(f.size(), 0u);
    std::vector<char> out(48);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>('a' + i % 26);
    std::uint32_t written = 0, pos = 0;
    ASSERT_TRUE(f.write(out.data(), 48, &written));
    EXPECT_EQ(written, 48u);
    ASSERT_TRUE(f.position(&pos));
    EXPECT_EQ(pos, 48u);
    // The write left the position at 48, so reading has to go back to the start first.
    ASSERT_TRUE(f.seek(0, FILE_BEGIN, &pos));
    std::vector<char> back(48);
    std::uint32_t got = 0;
    ASSERT_TRUE(f.read(back.data(), 48, &got));
    EXPECT_EQ(back, out);
    // Cutting at the current position after a seek back.
    ASSERT_TRUE(f.seek(10, FILE_BEGIN, &pos));
    // The cut is made at the current position, which the seek has set to 10; the other 38 bytes
    // are dropped.
    ASSERT_TRUE(f.setEndOfFile());
    EXPECT_EQ(f.size(), 10u);
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isOpen());
    EXPECT_STREQ(f.fileName(), "");
}

TEST_F(Win32File, AFileDeletedOnCloseWorksWhileOpenAndLeavesNothing)
{
    win32FileT f;
    ASSERT_TRUE(f.create(at("synch1").c_str(), false, FILE_FLAG_DELETE_ON_CLOSE));
    const char out[] = "twelve bytes";
    std::uint32_t n = 0;
    // Twelve characters without the closing zero of the literal.
    ASSERT_TRUE(f.write(out, 12, &n));
    ASSERT_TRUE(f.seek(0, FILE_BEGIN, nullptr));
    char back[12] = {};
    ASSERT_TRUE(f.read(back, 12, &n));
    EXPECT_EQ(std::memcmp(back, out, 12), 0);
    EXPECT_TRUE(f.close());
    // Neither the file nor its sidecar stays, so temporary names are never used up.
    EXPECT_TRUE(fs::is_empty(dir_)) << fs::directory_iterator(dir_)->path();
}

TEST_F(Win32File, SeekReportsTheAbsolutePositionFromEachOrigin)
{
    writeBytes(at("s.abf"), 1536);
    win32FileT f;
    ASSERT_TRUE(f.create(at("s.abf").c_str(), true, 0));
    struct Step {
        std::int64_t offset;
        std::uint32_t origin;
        std::uint32_t expected;
    };
    // The steps run on one open file, so each starts where the one before ended: 100 - 10 = 90, a
    // move by 0 only reports 90, and 1536 - 36 = 1500.
    for (Step s : {Step{0, FILE_END, 1536}, Step{100, FILE_BEGIN, 100}, Step{-10, FILE_CURRENT, 90},
                   Step{0, FILE_CURRENT, 90}, Step{-36, FILE_END, 1500}}) {
        std::uint32_t pos = 0;
        ASSERT_TRUE(f.seek(s.offset, s.origin, &pos));
        EXPECT_EQ(pos, s.expected) << "offset " << s.offset << " origin " << s.origin;
    }
    // A read running past the end reports what came and fails.
    std::uint32_t pos = 0, got = 0;
    ASSERT_TRUE(f.seek(-200, FILE_END, &pos));
    std::vector<unsigned char> buf(1000);
    // From 1336 only 200 bytes remain. They are delivered and counted, but the call returns false
    // because 1000 were asked for. The first one is 1336 & 0xFF = 56.
    EXPECT_FALSE(f.read(buf.data(), 1000, &got));
    EXPECT_EQ(got, 200u);
    EXPECT_EQ(buf[0], (1536 - 200) & 0xFF);
}

TEST_F(Win32File, SizeKeepsTheLowThirtyTwoBitsOfABigFile)
{
    const std::string path = at("big.abf");
    {
        // resize_file needs an existing file, so one byte is written first; the temporary stream
        // closes at the end of the statement.
        std::ofstream(path, std::ios::binary).put('x');
    }
    fs::resize_file(path, 5'000'000'000ull);  // sparse
    win32FileT f;
    ASSERT_TRUE(f.create(path.c_str(), true, 0));
    // The size is reported in 32 bits: 5,000,000,000 - 4,294,967,296 = 705,032,704.
    EXPECT_EQ(f.size(), static_cast<std::uint32_t>(5'000'000'000ull));
}

TEST_F(Win32File, OpenFailuresGiveTheInvalidHandle)
{
    // A folder that does not exist, and no access at all.
    EXPECT_EQ(win32CreateFile(at("no/such/x.abf").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0),
              invalidHandleValue());
    EXPECT_EQ(win32CreateFile(at("x.abf").c_str(), 0, 0, nullptr, OPEN_EXISTING, 0), invalidHandleValue());
    win32FileT f;
    EXPECT_FALSE(f.create(at("no/such/x.abf").c_str(), false, 0));
    EXPECT_FALSE(f.isOpen());
    // The failed open is told by the return value and isOpen(); the object's error code stays 0.
    EXPECT_EQ(f.lastError(), 0u);
}

TEST_F(Win32File, NameKeepsTheFirst259CharactersOfALongPath)
{
    // Sized so that the folder, one slash and the name make exactly 300 characters, well past the
    // 259 that are kept.
    std::string name(300 - dir_.string().size() - 1, 'n');
    const std::string path = at(name);
    ASSERT_EQ(path.size(), 300u);
    win32FileT f;
    if (!f.create(path.c_str(), false, 0))
        GTEST_SKIP() << "the file system refuses a name of " << name.size() << " characters";
    EXPECT_EQ(std::string(f.fileName()), path.substr(0, 259));
}

TEST_F(Win32File, TemporaryNamesTakeThePrefixAndALowerCaseHexNumber)
{
    char path[4096];
    // A number other than 0 is used as given and returned: 0x1F becomes "1f", in lower case and
    // without leading zeros.
    EXPECT_EQ(win32TempFileNameIn("/tmp", "AXO", 0x1F, path), 0x1Fu);
    EXPECT_STREQ(path, "/tmp/AXO1f");

    const std::string folder = dir_.string();
    // With 0 the function picks the number itself and creates an empty file of that name, which
    // reserves it.
    unsigned n = win32TempFileNameIn(folder.c_str(), "AXO", 0, path);
    ASSERT_NE(n, 0u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "AXO%x", n);
    EXPECT_EQ(fs::path(path), dir_ / expected);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    // A second draw never takes the name the first made.
    char second[4096];
    ASSERT_NE(win32TempFileNameIn(folder.c_str(), "AXO", 0, second), 0u);
    EXPECT_STRNE(second, path);
}

// Processes started from one parent draw the same numbers: names taken by
// another process between the look and the creation are skipped, never failed.
TEST_F(Win32File, TemporaryNamesDrawnByProcessesAtOnceAllSucceed)
{
    const std::string folder = dir_.string();
    constexpr int children = 8, draws = 300;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it does not run the destructors and test reporting it
        // inherited, which belong to the parent. Its exit code 1 tells that a draw failed.
        if (pid == 0) {
            char path[4096];
            for (int i = 0; i < draws; ++i)
                if (win32TempFileNameIn(folder.c_str(), "race", 0, path) == 0)
                    ::_exit(1);
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        // Each child is waited for before the files are counted, so none is still creating any.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir_))
        files += e.path().filename().string().rfind("race", 0) == 0;
    // 8 * 300 = 2400 separate files mean that no two draws were given the same name.
    EXPECT_EQ(files, std::size_t(children * draws));
}

TEST(Win32Text, CopyBlankPaddedFillsTheFieldWithBlanksAndNoZero)
{
    struct Case {
        const char* text;
        std::size_t width;
        const char* expected;
    };
    for (Case c : {Case{"ABC", 8, "ABC     "}, Case{"ABCDEFGHIJ", 8, "ABCDEFGH"}, Case{"", 3, "   "},
                   Case{"ABCD", 4, "ABCD"}}) {
        char field[16];
        // The filler makes a write beyond the field visible: the byte right after the width must
        // still be '#'. Longer text is cut to the width, and empty text gives only blanks.
        std::memset(field, '#', sizeof field);
        copyBlankPadded(field, c.text, c.width);
        EXPECT_EQ(std::string(field, c.width), c.expected) << c.text;
        EXPECT_EQ(field[c.width], '#') << "wrote past the field for " << c.text;
    }
}

TEST_F(Win32File, TempBufferCopiesSpilledBlocksThenTheItemsInMemory)
{
    tempFileBufT buf;
    // Items of 4 bytes, three to a block.
    ASSERT_TRUE(buf.init(4, 3));
    const std::string tempPath = buf.tempFile.fileName();
    EXPECT_NE(tempPath.find("/AXO"), std::string::npos);
    // Two whole blocks (items 0..5) go to the temporary file, two items stay in memory.
    for (std::uint32_t item = 0; item < 6; ++item)
        ASSERT_TRUE(buf.tempFile.write(&item, 4, nullptr));
    // Counts items, not bytes or blocks. The test fills the file and the counters itself, so they
    // have to agree with what was written.
    buf.inFile = 6;
    for (std::uint32_t item = 6; item < 8; ++item)
        std::memcpy(buf.block.get() + (item - 6) * 4, &item, 4);
    // Items 6 and 7 lie at bytes 0 and 4 of the block in memory, and the third place stays unused.
    buf.inMemory = 2;

    fileT target(kv::fileUrl(at("out.abf")));
    ASSERT_EQ(target.createForWriting(0, 0), 0);
    const char head[5] = "HEAD";
    ASSERT_EQ(target.write(4, head), 0);
    // The copy goes in at the target's current position, behind the four bytes of "HEAD".
    ASSERT_TRUE(buf.copyTo(target));
    target.close();

    std::ifstream in(at("out.abf"), std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(in)), {});
    // 4 + 32 = 36 bytes: the blocks are copied without any padding for the unused place.
    ASSERT_EQ(all.size(), 4u + 8 * 4);
    EXPECT_EQ(std::string(all.data(), 4), "HEAD");
    for (std::uint32_t item = 0; item < 8; ++item) {
        std::uint32_t v = 0;
        std::memcpy(&v, all.data() + 4 + item * 4, 4);
        EXPECT_EQ(v, item);
    }
}

TEST_F(Win32File, TempBufferCutsTheTargetBackWhenACopyFails)
{
    tempFileBufT buf;
    ASSERT_TRUE(buf.init(4, 2));
    buf.inMemory = 1;
    writeBytes(at("ro.abf"), 16);
    fileT target(kv::fileUrl(at("ro.abf")));
    ASSERT_EQ(target.openReadWrite(), 0);
    // The copy starts in the middle of the 16 bytes, so the cut can be told from one to nothing.
    ASSERT_EQ(target.setPosition(fsFromStart, 8), 0);
    // The count claims a block that the empty temporary file does not hold.
    buf.inFile = 2;
    EXPECT_FALSE(buf.copyTo(target));
    target.close();
    // The target ends where the copy began. The old bytes 8 to 15 are gone as well, since the file
    // is cut and not restored.
    EXPECT_EQ(fs::file_size(at("ro.abf")), 8u);
    // Nothing to copy is a success that writes nothing.
    tempFileBufT empty;
    // This buffer was not initialised and the target is closed, yet the call succeeds because both
    // counts are zero.
    EXPECT_TRUE(empty.copyTo(target));
}

} // namespace
