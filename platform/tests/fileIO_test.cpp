// The file primitives under the readers and writers: how a chunked read ends,
// and a replacement that leaves the old file whole when it cannot be made.
#include "platform/cancel.h"
#include "platform/fileIO.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileIO : public kdtest::TempFolderTest {
protected:
    void TearDown() override { kv::setCancelRequested(false); }
    int openWith(const std::vector<std::uint8_t>& bytes)
    {
        kdtest::writeFileBytes(path("data"), bytes);
        return ::open(path("data").c_str(), O_RDONLY | O_CLOEXEC);
    }
};

TEST_F(FileIO, ChunkedReadEndsCompleteShortCancelledOrFailed)
{
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7);
    const int fd = openWith(bytes);
    ASSERT_GE(fd, 0);
    struct Case {
        std::int64_t offset, count;
        bool cancel;
        kv::ChunkedEnd end;
        std::int64_t bytes;
        int chunksReported;
    } cases[] = {
        {0, 1000, false, kv::ChunkedEnd::complete, 1000, 10},
        {950, 100, false, kv::ChunkedEnd::endOfFile, 50, 0},  // the file ends inside the first chunk
        {500, 700, false, kv::ChunkedEnd::endOfFile, 500, 5},
        {0, 1000, true, kv::ChunkedEnd::cancelled, 0, 0},
    };
    for (const Case& c : cases) {
        kv::setCancelRequested(c.cancel);
        std::vector<std::uint8_t> out(std::size_t(c.count), 0xEE);
        int reported = 0;
        auto count = [](std::int64_t, std::int64_t, void* n) { ++*static_cast<int*>(n); };
        const kv::ChunkedRead r = kv::readChunked(fd, c.offset, out.data(), c.count, 100, true, count, &reported);
        EXPECT_EQ(r.end, c.end) << c.offset << "+" << c.count;
        EXPECT_EQ(r.bytes, c.bytes) << c.offset << "+" << c.count;
        EXPECT_EQ(reported, c.chunksReported) << c.offset << "+" << c.count;
        for (std::int64_t i = 0; i < r.bytes; ++i)
            ASSERT_EQ(out[std::size_t(i)], bytes[std::size_t(c.offset + i)]);
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "positioned reads leave the position alone";
    ::close(fd);

    const kv::ChunkedRead bad = kv::readChunked(-1, -1, nullptr, 10, 100, false);
    EXPECT_EQ(bad.end, kv::ChunkedEnd::failed);
    EXPECT_EQ(bad.error, EBADF);
}

TEST_F(FileIO, AtomicWriteKeepsTheModeAndLeavesNothingBehindWhenItFails)
{
    const std::string target = path("target");
    kdtest::writeFileBytes(target, {1, 2, 3});
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::vector<std::uint8_t> next{9, 8, 7, 6};
    ASSERT_EQ(kv::writeFileAtomically(target, next.data(), next.size()), 0);
    EXPECT_EQ(kdtest::readFileBytes(target), next);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder in the way: the rename fails, the temporary file goes.
    std::filesystem::create_directories(path("blocked") + "/inside");
    EXPECT_NE(kv::writeFileAtomically(path("blocked"), next.data(), next.size()), 0);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 2) << "only target and blocked remain";

    std::vector<std::uint8_t> whole;
    EXPECT_EQ(kv::readWholeFile(target, whole, 3), EFBIG);
    EXPECT_EQ(kv::readWholeFile(target, whole, 4), 0);
    EXPECT_EQ(whole, next);
    EXPECT_EQ(kv::readWholeFile(dir.string(), whole, 100), EILSEQ);
}

} // namespace
