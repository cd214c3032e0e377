/*
 * Exercises the storage backends directly, through the calls they share: allocate, resize,
 * release, data and size. Heap memory can be resized, while the mapped file and the Metal buffer
 * are fixed once allocated and answer 270. The mapped-file tests show that the file's name is
 * removed as soon as the memory is set up, so even a killed process leaves nothing in the
 * temporary folder. The last tests cover the choice between heap and mapped file, which rests on
 * injected free-memory figures, and the message stored when the disk is too small.
 */
#include "containers/kv_memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <csignal>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/status.h"
#include "platform/memoryInfo.h"
#include "platform/tempFolder.h"

namespace fs = std::filesystem;

namespace {

std::size_t filesIn(const std::string& dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

// The /proc path of this process's open descriptor of the removed file; empty when there is none.
std::string openDescriptorOf(const std::string& removed)
{
    // For an unlinked file Linux shows the old path followed by " (deleted)" as the target of the
    // descriptor's link, and that is the text compared here.
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        // The error code form keeps a descriptor whose link cannot be read from throwing; such an
        // entry is skipped.
        std::error_code ec;
        const fs::path target = fs::read_symlink(e.path(), ec);
        if (!ec && target.string() == removed + " (deleted)")
            return e.path().string();
    }
    return {};
}

// A length of zero gives true without reading through the pointer.
bool allZero(const void* p, std::int64_t n)
{
    auto* b = static_cast<const unsigned char*>(p);
    for (std::int64_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

TEST(KvMemory, BaseHoldsNothingAndSupportsNothing)
{
    kv_memory::base b;
    EXPECT_EQ(b.kind(), 0);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.size(), 0);
    // The plain base refuses both calls with 270, the same status the fixed-size backends give for
    // a resize.
    EXPECT_EQ(b.allocate(10, true), 270);
    EXPECT_EQ(b.resize(10, true), 270);
    b.release();
}

TEST(KvMemory, HeapMemoryAllocatesResizesAndReleases)
{
    kv_memory::c m;
    EXPECT_EQ(m.kind(), 1);
    ASSERT_EQ(m.allocate(100, true), 0);
    EXPECT_EQ(m.size(), 100);
    EXPECT_TRUE(allZero(m.data(), 100));
    // A non-zero pattern, so that bytes carried over by the resize differ from bytes it cleared.
    std::memset(m.data(), 7, 100);

    // The clear flag applies to the added bytes 100 to 299; the first 100 keep their sevens.
    ASSERT_EQ(m.resize(300, true), 0);
    EXPECT_EQ(m.size(), 300);
    auto* b = static_cast<unsigned char*>(m.data());
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[99], 7);
    EXPECT_TRUE(allZero(b + 100, 200));

    // an impossible size fails and leaves the block as it was
    void* before = m.data();
    EXPECT_EQ(m.resize(std::int64_t(1) << 62, false), -108);
    EXPECT_EQ(m.data(), before);
    EXPECT_EQ(m.size(), 300);
    // Unlike the failed resize above, a failed allocate does not keep the old block: the backend
    // ends up empty.
    EXPECT_EQ(m.allocate(std::int64_t(1) << 62, false), -108);
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0);

    ASSERT_EQ(m.allocate(16, false), 0);
    m.release();
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0);
}

TEST(KvMemory, MappedFileIsPrivateReadsZeroAndIsRemovedOnRelease)
{
    std::string dir = kv::userTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    std::size_t before = filesIn(dir);

    kv_memory::fileMapped m;
    EXPECT_EQ(m.kind(), 2);
    m.release();  // never allocated: nothing happens
    // No clearing is asked for, but the bytes of a newly made file read as zero anyway.
    ASSERT_EQ(m.allocate(8192, false), 0);
    EXPECT_EQ(m.size(), 8192);
    EXPECT_TRUE(allZero(m.data(), 8192));
    EXPECT_EQ(m.resize(16384, true), 270);
    EXPECT_EQ(m.size(), 8192);

    // The backend still reports the path after the name has been removed, which lets the test look
    // for the matching descriptor.
    std::string file = m.backingFile();
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(dir));
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix formed by the process name and an underscore.
    EXPECT_EQ(fs::path(file).filename().string().rfind(kv::processName() + "_", 0), 0u);
    // The name is gone while the memory lives; the file is reached through its descriptor.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(filesIn(dir), before);
    const std::string open = openDescriptorOf(file);
    ASSERT_FALSE(open.empty());
    struct stat st;
    // Calling stat on the /proc path follows the link to the open file, so mode and size can be
    // read though the file has no name.
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 8192);

    // the mapping is shared: what is written reaches the file
    std::memcpy(m.data(), "kelv", 4);
    std::ifstream in(open, std::ios::binary);
    char got[4] = {};
    in.read(got, 4);
    EXPECT_EQ(std::string(got, 4), "kelv");

    // two backends never share a file
    kv_memory::fileMapped other;
    ASSERT_EQ(other.allocate(4096, false), 0);
    EXPECT_NE(other.backingFile(), file);
    other.release();

    m.release();
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(filesIn(dir), before);
}

TEST(KvMemory, AKilledProcessLeavesNoBackingFile)
{
    std::string dir = kv::userTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    const std::size_t before = filesIn(dir);
    // The child reports through this pipe once its memory is in use, so the parent does not count
    // files too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        kv_memory::fileMapped m;
        // 4 shifted left by 20 is 4 MiB. The answer is written after the pages are filled, when
        // the mapping is fully live.
        const char answer = m.allocate(std::int64_t(4) << 20, false) == 0 ? 'y' : 'n';
        if (answer == 'y')
            std::memset(m.data(), 1, std::size_t(4) << 20);
        (void)!::write(ready[1], &answer, 1);
        // pause returns after a handled signal, hence the loop. The child must not leave this
        // block, or it would go on running the parent's tests.
        for (;;)
            ::pause();  // the memory lives until the process is killed
    }
    ::close(ready[1]);
    char answer = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0
    // instead of blocking forever.
    const bool told = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    // Counted while the child still holds its mapping; it has to come before the kill.
    const std::size_t whileMapped = filesIn(dir);
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting reaps the child and makes sure it is gone before the last count. SIGKILL runs no
    // destructors, so only a name removed earlier can leave the folder unchanged. The check of the
    // pipe comes afterwards, so that its failure does not leave the child unreaped.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(told);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(whileMapped, before);
    EXPECT_EQ(filesIn(dir), before);
}

TEST(KvMemory, FailedMappingLeavesNoFileBehind)
{
    std::string dir = kv::userTemporaryFolder();
    ASSERT_FALSE(dir.empty());
    std::size_t before = filesIn(dir);
    kv_memory::fileMapped m;
    // far more than any disk: the file is created, the space reservation fails
    EXPECT_EQ(m.allocate(std::int64_t(1) << 50, false), -108);
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(filesIn(dir), before);

    // a temporary folder open to others is not used
    ::chmod(dir.c_str(), 0755);
    // Even one page is refused while group and others can read the folder. The mode is put back
    // before the count below.
    EXPECT_EQ(m.allocate(4096, false), -108);
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(filesIn(dir), before);
    m.release();  // the owner releases before deleting: the record of the failed set-up goes
}

TEST(KvMemory, MetalMemoryIsPageAlignedZeroAndFixedInSize)
{
    kv_memory::metal m;
    EXPECT_EQ(m.kind(), 4);
    EXPECT_EQ(m.buffer(), nullptr);
    // 10,000 is not a multiple of a usual page size; size reports the bytes asked for, not a
    // rounded figure.
    ASSERT_EQ(m.allocate(10000, false), 0);
    EXPECT_EQ(m.size(), 10000);
    ASSERT_NE(m.buffer(), nullptr);
    EXPECT_EQ(m.buffer()->contents, m.data());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.data()) % std::uintptr_t(::sysconf(_SC_PAGESIZE)), 0u);
    EXPECT_TRUE(allZero(m.data(), 10000));
    EXPECT_EQ(m.resize(20000, false), 270);
    m.release();
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(m.buffer(), nullptr);
}

TEST(KvMemory, MetalMemoryIsGivenBackWhenTheBackendIsDestroyed)
{
    void* address = nullptr;
    const long page = ::sysconf(_SC_PAGESIZE);
    {
        kv_memory::metal m;
        ASSERT_EQ(m.allocate(4 * page, false), 0);
        address = m.data();
        // msync succeeds on mapped pages, which proves the probe works before it is used on the
        // released address.
        ASSERT_EQ(::msync(address, std::size_t(page), MS_ASYNC), 0);
    }  // destroyed without a release
    errno = 0;
    // On an unmapped range msync fails with ENOMEM. Nothing should be allocated between the
    // destructor and this call, as a new mapping could take the same address.
    EXPECT_EQ(::msync(address, std::size_t(page), MS_ASYNC), -1);
    EXPECT_EQ(errno, ENOMEM);  // no longer mapped
}

// Counts how often the free-memory figures are asked for.
struct CountingMemoryInfo : kv::MemoryInfo {
    // Does not install itself; the test sets and clears the current figures around the one call it
    // measures.
    explicit CountingMemoryInfo(std::optional<std::uint64_t> b) : bytes(b) {}
    std::optional<std::uint64_t> freeAndInactiveBytes() const override
    {
        ++asked;
        return bytes;
    }
    std::optional<std::uint64_t> bytes;
    mutable int asked = 0;
};

TEST(KvMemory, BackendChoiceComparesLargeRequestsWithFreeMemory)
{
    struct Case {
        std::int64_t bytes;
        std::optional<std::uint64_t> freeBytes;
        int kind;
        int asked;
    };
    // A request above 1,000,000,000 bytes goes to a file when it exceeds the free bytes less
    // 1,000,000,000. With 3,000,000,000 free the limit is 2,000,000,000, and a request of just
    // that stays in heap memory. With 0 free the difference must not wrap round as an unsigned
    // number, or the request would seem to fit.
    const Case cases[] = {
        {1000000000, 0, 1, 0},                     // up to the threshold: no query
        {1000000001, 5000000000ull, 1, 1},         // fits
        {1000000001, 0, 2, 1},                     // does not fit
        {1000000008, 2000000000ull, 2, 1},         // 1,000,000,008 > 2e9 - 1e9
        {1000000008, 3000000000ull, 1, 1},
        {2000000000, 3000000000ull, 1, 1},         // equal is not greater
        {5000000000, std::nullopt, 1, 1},          // figures not obtained: heap memory
    };
    for (const Case& c : cases) {
        CountingMemoryInfo info(c.freeBytes);
        kv::MemoryInfo::setCurrent(&info);
        kv_memory::base* b = kv_memory::newBackendFor(c.bytes);
        // Cleared before the checks, because the object ends with this round of the loop and the
        // pointer must not outlast it.
        kv::MemoryInfo::setCurrent(nullptr);
        EXPECT_EQ(b->kind(), c.kind) << c.bytes;
        EXPECT_EQ(info.asked, c.asked) << c.bytes;
        // Choosing a backend allocates nothing yet. The caller owns the object and deletes it.
        EXPECT_EQ(b->size(), 0);
        delete b;
    }
}

TEST(KvMemory, DiskShortageMessageCountsWholeMegabytes)
{
    struct Case {
        std::int64_t bytes;
        const char* megabytes;
    };
    // Division by 1,048,576 drops the remainder: 2,000,000,000 gives 1907, and 1,048,575, one byte
    // short of a megabyte, gives 0.
    for (const Case& c : {Case{2000000000, "1907"}, Case{5368709120, "5120"}, Case{1048575, "0"}}) {
        EXPECT_EQ(kv_memory::diskShortage(c.bytes), 266);
        EXPECT_EQ(lastErrorMessage(), std::string("Disk space shortage: secure > ") + c.megabytes +
                                          " Mbytes available in the system HD");
    }
}

} // namespace
